import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { Button, ConfirmDialog, ContextMenu, Dialog, countChallenge, mathChallenge, nameChallenge } from "../frame/kit";
import { copyText } from "../frame/kit/clipboard";
import { requestConfirm, useAppStore } from "../frame/store";
import { setLanguage } from "../frame/i18n";
import { FakeBackend } from "./fakeBackend";

const initial = useAppStore.getState();
beforeEach(() => useAppStore.setState(initial, true));
afterEach(() => {
  cleanup();
  setLanguage("en");
});

// Returns the pending answer wrapped, so awaiting the helper does not await the answer.
function ask(req: Parameters<typeof requestConfirm>[0]): { answer: Promise<boolean> } {
  let answer!: Promise<boolean>;
  act(() => {
    answer = requestConfirm(req);
  });
  return { answer };
}

describe("typed confirmation", () => {
  it("enables confirm only for the exact name, blanks around it allowed; Enter confirms", async () => {
    render(<ConfirmDialog />);
    const { answer } = ask({ title: "Drop", message: "Drop sales?", danger: true, challenge: nameChallenge("db", "sales") });
    const input = screen.getByTestId("confirm-answer");
    const button = screen.getByTestId("confirm-button");
    expect(input).toHaveFocus();
    for (const typed of ["Sales", "sale", ""]) {
      fireEvent.change(input, { target: { value: typed } });
      expect(button).toBeDisabled();
      fireEvent.keyDown(input, { key: "Enter" });
    }
    fireEvent.change(input, { target: { value: "  sales " } });
    expect(button).toBeEnabled();
    fireEvent.keyDown(input, { key: "Enter" });
    await expect(answer).resolves.toBe(true);
    expect(screen.queryByTestId("confirm-dialog")).toBeNull();
  });

  it("a name with blanks around it can still be confirmed; a new request starts empty", async () => {
    render(<ConfirmDialog />);
    const { answer: first } = ask({ title: "Drop", message: "", challenge: nameChallenge("coll", " orders ") });
    fireEvent.change(screen.getByTestId("confirm-answer"), { target: { value: "orders" } });
    expect(screen.getByTestId("confirm-button")).toBeEnabled();
    const { answer: second } = ask({ title: "Drop", message: "", challenge: countChallenge(1234) });
    await expect(first).resolves.toBe(false);
    expect(screen.getByTestId("confirm-answer")).toHaveValue("");
    fireEvent.change(screen.getByTestId("confirm-answer"), { target: { value: "1,234" } });
    expect(screen.getByTestId("confirm-button")).toBeDisabled();
    fireEvent.change(screen.getByTestId("confirm-answer"), { target: { value: "1234" } });
    fireEvent.click(screen.getByTestId("confirm-button"));
    await expect(second).resolves.toBe(true);
  });

  it("without a challenge the confirm button has focus; Esc and the backdrop answer false", async () => {
    render(<ConfirmDialog />);
    let { answer } = ask({ title: "Kill", message: "Kill op?" });
    expect(screen.getByTestId("confirm-button")).toHaveFocus();
    expect(screen.getByTestId("confirm-button")).toHaveTextContent("Confirm");
    fireEvent.keyDown(window, { key: "Escape" });
    await expect(answer).resolves.toBe(false);
    ({ answer } = ask({ title: "Kill", message: "Kill op?", confirmText: "Kill" }));
    fireEvent.mouseDown(screen.getByTestId("confirm-dialog").parentElement!);
    await expect(answer).resolves.toBe(false);
  });

  it("challenge makers", () => {
    setLanguage("pt");
    expect(nameChallenge("index", "ix_1")).toEqual({ question: "Digite o nome do índice que será excluído:", answer: "ix_1" });
    expect(countChallenge(1e21).answer).toBe("1000000000000000000000");
    for (let i = 0; i < 200; i++) {
      const c = mathChallenge();
      const [a, b] = c.question.match(/\d+/g)!.map(Number);
      expect(a >= 2 && a <= 19 && b >= 2 && b <= 19 && Number(c.answer) === a + b).toBe(true);
    }
  });
});

describe("Esc answers only the topmost layer", () => {
  it("closes the confirmation above a dialog but leaves the dialog", async () => {
    const outerClose = vi.fn();
    render(
      <>
        <Dialog title="Import" onClose={outerClose}>
          form
        </Dialog>
        <ConfirmDialog />
      </>,
    );
    const { answer } = ask({ title: "Drop first?", message: "" });
    fireEvent.keyDown(window, { key: "Escape" });
    await expect(answer).resolves.toBe(false);
    expect(outerClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(outerClose).toHaveBeenCalledTimes(1);
  });

  it("a context menu closes on Esc before its dialog, and shifts inside the window", () => {
    const dialogClose = vi.fn();
    function Harness() {
      const [menu, setMenu] = useState(true);
      return (
        <Dialog title="D" onClose={dialogClose}>
          {menu && <ContextMenu x={window.innerWidth - 10} y={10} items={[{ label: "Item", onClick: () => {} }]} onClose={() => setMenu(false)} />}
        </Dialog>
      );
    }
    const rect = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ width: 208, height: 40 } as DOMRect);
    render(<Harness />);
    expect(screen.getByRole("menu").style.left).toBe(`${window.innerWidth - 208 - 4}px`);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(dialogClose).not.toHaveBeenCalled();
    rect.mockRestore();
  });

  it("a right click on the menu opens no menu of the element it sits in", () => {
    const outer = vi.fn();
    render(
      <div onContextMenu={outer}>
        <ContextMenu x={0} y={0} items={[{ label: "Item", onClick: () => {} }]} onClose={() => {}} />
      </div>,
    );
    fireEvent.contextMenu(screen.getByRole("menuitem"));
    expect(outer).not.toHaveBeenCalled();
  });
});

describe("kit bits", () => {
  it("a loading Button stays disabled even when disabled is false", () => {
    render(<Button loading disabled={false}>Go</Button>);
    expect(screen.getByRole("button", { name: "Go" })).toBeDisabled();
  });

  it("copyText falls back to the web view when the shell refuses", async () => {
    const be = new FakeBackend().on("plugin:clipboard|write_text", () => {
      throw "plugin:clipboard|write_text not allowed";
    });
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await copyText("hello");
    expect(writeText).toHaveBeenCalledWith("hello");
    be.dispose();
  });
});
