import { describe, expect, it } from "vitest";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import userEvent from "@testing-library/user-event";
import { act, fireEvent, render, screen } from "./library";

// React's contract on this renderer: effects run before the next event, controlled fields show
// what they were given even when a handler refuses an edit, autoFocus works on later elements.
describe("effects", () => {
  it("an effect that feeds a value back to its source never sees an older render's value", async () => {
    // A text box of its own (as the code editor is) that reports each key and takes outside values.
    const source = { text: "", listener: (_: string) => {} };
    const typeKey = (key: string) => {
      source.text += key;
      source.listener(source.text);
    };
    function Box() {
      const [value, setValue] = useState("");
      const fed = useRef(0);
      source.listener = setValue;
      useEffect(() => {
        if (source.text !== value) {
          source.text = value;
          fed.current++;
        }
      }, [value]);
      return <span data-testid="fed">{fed.current}</span>;
    }
    render(<Box />);
    for (const key of "abc") {
      typeKey(key); // outside act(), as a browser event arrives
      await new Promise((r) => setTimeout(r, 0));
    }
    expect(source.text).toBe("abc");
  });
});

describe("form elements", () => {
  function Digits() {
    const [v, setV] = useState("12");
    return <input aria-label="digits" value={v} onChange={(e) => setV(e.target.value.replace(/\D/g, ""))} />;
  }
  function Refusing() {
    const [on] = useState(false);
    return <input type="checkbox" aria-label="stays off" checked={on} onChange={() => {}} />;
  }

  it("a controlled field shows what it was given, also when the edit is refused", async () => {
    render(<Digits />);
    const box = screen.getByLabelText("digits") as HTMLInputElement;
    await userEvent.type(box, "3x4");
    expect(box.value).toBe("1234");
    fireEvent.change(box, { target: { value: "1234y" } });
    await act(async () => {});
    expect(box.value).toBe("1234");
  });

  it("a controlled checkbox its handler does not change stays as given", async () => {
    render(<Refusing />);
    const box = screen.getByLabelText("stays off") as HTMLInputElement;
    await userEvent.click(box);
    expect(box.checked).toBe(false);
  });

  it("autoFocus focuses an element when it is added, once, before its parent's layout effects", async () => {
    const seen: (string | undefined)[] = [];
    function Late() {
      useLayoutEffect(() => {
        seen.push((document.activeElement as HTMLElement).getAttribute("aria-label") ?? undefined);
      }, []);
      return <input aria-label="late" autoFocus />;
    }
    function Page() {
      const [shown, setShown] = useState(false);
      const [, setTick] = useState(0);
      return (
        <>
          <button onClick={() => setShown(true)}>show</button>
          <button onClick={() => setTick((n) => n + 1)}>again</button>
          {shown && <Late />}
        </>
      );
    }
    render(<Page />);
    fireEvent.click(screen.getByText("show"));
    expect(screen.getByLabelText("late")).toHaveFocus();
    expect(screen.getByLabelText("late")).not.toHaveAttribute("autofocus");
    expect(seen).toEqual(["late"]);
    screen.getByText("again").focus();
    fireEvent.click(screen.getByText("again"));
    expect(screen.getByText("again")).toHaveFocus();
  });
});
