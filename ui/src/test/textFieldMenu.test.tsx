import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "./library";
import { useState } from "react";
import { TextFieldMenu } from "../frame/layout/TextFieldMenu";
import { setLanguage } from "../frame/i18n";
import { FakeBackend, flush } from "./fakeBackend";

// jsdom has no editing commands; each test says which ones the web view carries out.
let exec: ReturnType<typeof vi.fn>;
let be: FakeBackend;
beforeEach(() => {
  exec = vi.fn(() => false);
  (document as unknown as { execCommand: unknown }).execCommand = exec;
  be = new FakeBackend();
});
afterEach(() => {
  cleanup();
  be.dispose();
  setLanguage("en");
});

function Field({ initial = "hello world", ...props }: { initial?: string } & React.InputHTMLAttributes<HTMLInputElement>) {
  const [value, setValue] = useState(initial);
  return <input aria-label="field" value={value} onChange={(e) => setValue(e.target.value)} {...props} />;
}

function rightClick(el: Element): boolean {
  return fireEvent.contextMenu(el, { clientX: 40, clientY: 50 });
}

/** A field with the menu beside it, "world" selected, then a right click on it. */
function openOnField(props: React.InputHTMLAttributes<HTMLInputElement> = {}, select: [number, number] = [6, 11]) {
  render(
    <>
      <Field {...props} />
      <TextFieldMenu />
    </>,
  );
  const input = screen.getByLabelText("field") as HTMLInputElement;
  input.focus();
  input.setSelectionRange(...select);
  const handled = !rightClick(input);
  return { input, handled };
}

const labels = () => screen.getAllByRole("menuitem").map((i) => [i.textContent, (i as HTMLButtonElement).disabled]);

describe("text field menu", () => {
  it("offers Cut, Copy, Paste and Select all in the user's language, and runs them on the field's selection", () => {
    setLanguage("pt");
    const { input, handled } = openOnField();
    expect(handled).toBe(true);
    expect(labels()).toEqual([
      ["Recortar", false],
      ["Copiar", false],
      ["Colar", false],
      ["Selecionar tudo", false],
    ]);
    // The menu takes the focus for the arrow keys; a command gives it back with the selection.
    expect(screen.getAllByRole("menuitem")[0]).toHaveFocus();
    let seen: [string, unknown, number | null, number | null] | null = null;
    exec.mockImplementation((cmd: string) => {
      seen = [cmd, document.activeElement, input.selectionStart, input.selectionEnd];
      return true;
    });
    fireEvent.click(screen.getByRole("menuitem", { name: "Copiar" }));
    expect(seen).toEqual(["copy", input, 6, 11]);
    expect(screen.queryByRole("menu")).toBeNull();

    rightClick(input);
    fireEvent.click(screen.getByRole("menuitem", { name: "Selecionar tudo" }));
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 11]);
  });

  it("pastes through the desktop clipboard when the web view refuses, as typed text", async () => {
    be.on("plugin:clipboard|read_text", () => "there");
    const { input } = openOnField();
    fireEvent.click(screen.getByRole("menuitem", { name: "Paste" }));
    await act(flush);
    expect(exec.mock.calls.map((c) => c[0])).toEqual(["paste", "insertText"]);
    // The controlled field saw the change as an edit.
    expect(input.value).toBe("hello there");
    expect(input).toHaveFocus();
  });

  it.each([
    { name: "without a selection", props: {}, select: [3, 3], want: [true, true, false, false] },
    { name: "read-only", props: { readOnly: true }, select: [0, 5], want: [true, false, true, false] },
    { name: "a password", props: { type: "password" }, select: [0, 5], want: [true, true, false, false] },
  ])("$name: only what applies is enabled", ({ props, select, want }) => {
    openOnField(props, select as [number, number]);
    expect(labels().map(([, disabled]) => disabled)).toEqual(want);
    // The arrow keys skip what is disabled.
    const enabled = screen.getAllByRole("menuitem").filter((i) => !(i as HTMLButtonElement).disabled);
    expect(enabled[0]).toHaveFocus();
    fireEvent.keyDown(enabled[0], { key: "ArrowDown" });
    expect(enabled[1] ?? enabled[0]).toHaveFocus();
  });

  it("elsewhere a right click shows nothing; a menu a screen opened itself is left alone", () => {
    const own = vi.fn((e: React.MouseEvent) => e.preventDefault());
    render(
      <>
        <p>plain text</p>
        <input type="checkbox" aria-label="box" />
        <div onContextMenu={own}>
          <input aria-label="inside a row with its own menu" />
        </div>
        <TextFieldMenu />
      </>,
    );
    expect(rightClick(screen.getByText("plain text"))).toBe(false);
    expect(rightClick(screen.getByLabelText("box"))).toBe(false);
    expect(screen.queryByRole("menu")).toBeNull();
    rightClick(screen.getByLabelText("inside a row with its own menu"));
    expect(own).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
