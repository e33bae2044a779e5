import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "./library";
import { StrictMode, memo, useRef, useState } from "react";
import { Button, ConfirmDialog, ContextMenu, DataTable, Dialog, ErrorBox, OnEscape, ToastStack, useFocusKept, countChallenge, mathChallenge, nameChallenge } from "../frame/kit";
import { copyText } from "../frame/kit/clipboard";
import { errorText, requestConfirm, showToast, useAppStore } from "../frame/store";
import { commonDictionary, makeTranslator, setLanguage } from "../frame/i18n";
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
    // The Enter that confirms is used up: the focus goes back to the opener, often a button, which
    // would take the same key press as a click and ask again.
    expect(fireEvent.keyDown(input, { key: "Enter" })).toBe(false);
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

describe("focus kept in a list", () => {
  function List({ items, shown = true }: { items: string[]; shown?: boolean }) {
    const ref = useRef<HTMLDivElement>(null);
    useFocusKept(ref, "li", "button");
    return shown ? (
      <div ref={ref}>
        <ul>{items.map((x) => <li key={x}><button type="button">{x}</button></li>)}</ul>
      </div>
    ) : (
      <p>elsewhere</p>
    );
  }

  it("a focused item that goes away hands the focus to the one now in its place, also in a list shown again", async () => {
    const { rerender } = render(<StrictMode><List items={["a", "b", "c"]} /></StrictMode>);
    act(() => screen.getByRole("button", { name: "b" }).focus());
    rerender(<StrictMode><List items={["a", "c"]} /></StrictMode>);
    await act(async () => {});
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "c" }));
    rerender(<StrictMode><List items={["a", "c"]} shown={false} /></StrictMode>);
    rerender(<StrictMode><List items={["a", "c"]} /></StrictMode>);
    act(() => screen.getByRole("button", { name: "c" }).focus());
    rerender(<StrictMode><List items={["a"]} /></StrictMode>);
    await act(async () => {});
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "a" }));
  });

  it("leaves the focus alone once it went elsewhere", async () => {
    const { rerender } = render(<><List items={["a", "b"]} /><input aria-label="outside" /></>);
    act(() => screen.getByRole("button", { name: "b" }).focus());
    act(() => screen.getByLabelText("outside").focus());
    act(() => screen.getByLabelText("outside").blur());
    rerender(<><List items={["a"]} /><input aria-label="outside" /></>);
    await act(async () => {});
    expect(document.activeElement).toBe(document.body);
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

  it("a popover of the page left open under a dialog closes after the dialog, a menu before both", () => {
    const popoverClose = vi.fn();
    const dialogClose = vi.fn();
    const menuClose = vi.fn();
    const { rerender } = render(<OnEscape onClose={popoverClose} />);
    rerender(
      <>
        <OnEscape onClose={popoverClose} />
        <Dialog title="Edit" onClose={dialogClose} />
      </>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect([dialogClose.mock.calls.length, popoverClose.mock.calls.length]).toEqual([1, 0]);
    rerender(
      <>
        <OnEscape onClose={popoverClose} />
        <ContextMenu x={0} y={0} items={[{ label: "Item", onClick: () => {} }]} onClose={menuClose} />
      </>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect([menuClose.mock.calls.length, popoverClose.mock.calls.length]).toEqual([1, 0]);
    rerender(<OnEscape onClose={popoverClose} />);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(popoverClose).toHaveBeenCalledTimes(1);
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

describe("Dialog focus and closing", () => {
  function Harness({ onClose }: { onClose?: () => void }) {
    const [open, setOpen] = useState(false);
    return (
      <footer data-testid="bar" style={{ fontSize: 11 }}>
        <button onClick={() => setOpen(true)}>Open</button>
        <button>Elsewhere</button>
        {open && (
          <Dialog
            title="Settings"
            onClose={() => {
              onClose?.();
              setOpen(false);
            }}
            footer={<Button>OK</Button>}
          >
            <input aria-label="Name" />
            <button disabled>Off</button>
            <button style={{ display: "none" }}>Hidden</button>
          </Dialog>
        )}
      </footer>
    );
  }
  // With Shift held, WebKitGTK names the key "Unidentified" (ISO_Left_Tab); its code stays Tab.
  const tab = (shiftKey = false) =>
    fireEvent.keyDown(document.activeElement ?? document.body, { key: shiftKey ? "Unidentified" : "Tab", code: "Tab", shiftKey });

  it("takes the focus, is named by its title, stands outside its opener's box and keeps Tab inside", () => {
    render(<Harness />);
    const opener = screen.getByRole("button", { name: "Open" });
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    expect(dialog).toHaveFocus();
    expect(screen.getByTestId("bar")).not.toContainElement(dialog);

    const close = screen.getByRole("button", { name: "Close" });
    const ok = screen.getByRole("button", { name: "OK" });
    tab();
    expect(close).toHaveFocus();
    tab(true);
    expect(ok).toHaveFocus(); // Shift+Tab on the first stop wraps to the last; disabled and hidden buttons are skipped
    tab();
    expect(close).toHaveFocus();
    // Focus that strayed out (a click on a toast) comes back in with the next Tab.
    screen.getByRole("button", { name: "Elsewhere" }).focus();
    tab();
    expect(close).toHaveFocus();

    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opener).toHaveFocus();
  });

  it("a child that takes the focus itself keeps it, also when effects run twice (strict mode)", () => {
    render(
      <StrictMode>
        <ConfirmDialog />
      </StrictMode>,
    );
    ask({ title: "Kill", message: "Kill op?" });
    expect(screen.getByTestId("confirm-button")).toHaveFocus();
  });

  it("a press with another mouse button on the backdrop leaves it open; the primary button closes it", () => {
    const onClose = vi.fn();
    render(<Harness onClose={onClose} />);
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    const backdrop = screen.getByRole("dialog").parentElement!;
    fireEvent.mouseDown(backdrop, { button: 2 });
    fireEvent.mouseDown(backdrop, { button: 1 });
    fireEvent.mouseDown(screen.getByRole("dialog"), { button: 0 });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(backdrop, { button: 0 });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("input-method composition", () => {
  // While a candidate is being chosen, Esc and Enter belong to the input method.
  const composing = [
    { name: "isComposing", init: { isComposing: true } },
    { name: "WebKit's key 229", init: { keyCode: 229 } },
  ];

  it.each(composing)("Esc with $name leaves the dialog open", ({ init }) => {
    const onClose = vi.fn();
    render(<Dialog title="D" onClose={onClose} />);
    fireEvent.keyDown(window, { key: "Escape", ...init });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each(composing)("Enter with $name in the answer field does not confirm", async ({ init }) => {
    render(<ConfirmDialog />);
    const { answer } = ask({ title: "Drop", message: "", challenge: nameChallenge("db", "数据") });
    const input = screen.getByTestId("confirm-answer");
    fireEvent.change(input, { target: { value: "数据" } });
    fireEvent.keyDown(input, { key: "Enter", ...init });
    expect(screen.getByTestId("confirm-dialog")).toBeInTheDocument();
    fireEvent.keyDown(input, { key: "Enter" });
    await expect(answer).resolves.toBe(true);
  });
});

describe("texts follow a change of language", () => {
  const common = makeTranslator(commonDictionary);
  const mongoError = { code: "mongo", params: {}, detail: "boom" };

  it("a toast on screen is worded again in the new language; a plain text stays as given", () => {
    act(() => setLanguage("pt"));
    render(<ToastStack />);
    act(() => {
      showToast("error", () => errorText(mongoError));
      showToast("info", () => common("common.close"));
      showToast("success", "sales");
    });
    const stack = screen.getByTestId("toast-stack");
    expect(stack).toHaveTextContent("Erro do MongoDB: boom");
    expect(stack).toHaveTextContent("Fechar");
    act(() => setLanguage("es"));
    expect(stack).toHaveTextContent("Error de MongoDB: boom");
    expect(stack).toHaveTextContent("Cerrar");
    expect(stack).not.toHaveTextContent(/Erro do|Fechar/);
    expect(stack).toHaveTextContent("sales");
  });

  it("an error box words a kept error when shown, also under a parent that does not re-render", () => {
    const Frozen = memo(() => <ErrorBox error={mongoError} />);
    render(<Frozen />);
    expect(screen.getByRole("alert")).toHaveTextContent("MongoDB error: boom");
    act(() => setLanguage("zh"));
    expect(screen.getByRole("alert")).toHaveTextContent("MongoDB 错误：boom");
  });

  it("an error box shows nothing for no error, and words a function or a text", () => {
    const { container } = render(<><ErrorBox error={null} /><ErrorBox error="" /></>);
    expect(container).toBeEmptyDOMElement();
    render(<ErrorBox error={() => common("common.close")} />);
    act(() => setLanguage("pt"));
    expect(screen.getByRole("alert")).toHaveTextContent("Fechar");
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

describe("data table", () => {
  it("walks its rows by keyboard, opens one with Enter, and sorts from header buttons that say their order", () => {
    const rows = [{ n: "a" }, { n: "b" }, { n: "c" }];
    const opened: string[] = [];
    const sorted: string[] = [];
    render(
      <DataTable
        label="Things"
        columns={[{ key: "n", label: "Name", cell: (r: { n: string }) => r.n, sortable: true }]}
        rows={rows}
        rowKey={(r) => r.n}
        sort={{ key: "n", desc: true }}
        onSort={(k) => sorted.push(k)}
        onOpen={(r) => opened.push(r.n)}
      />,
    );
    const body = () => screen.getAllByRole("row").slice(1);
    expect(body().map((r) => r.tabIndex)).toEqual([0, -1, -1]);
    act(() => body()[0].focus());
    fireEvent.keyDown(body()[0], { key: "End" });
    expect(body()[2]).toHaveFocus();
    fireEvent.keyDown(body()[2], { key: "ArrowUp" });
    expect(body()[1]).toHaveFocus();
    expect(body().map((r) => r.tabIndex)).toEqual([-1, 0, -1]);
    fireEvent.keyDown(body()[1], { key: "Enter" });
    expect(opened).toEqual(["b"]);
    expect(screen.getByRole("columnheader")).toHaveAttribute("aria-sort", "descending");
    fireEvent.click(screen.getByRole("button", { name: "Name" }));
    expect(sorted).toEqual(["n"]);
  });
});
