// The DOM testing library for this renderer, made to behave as React's testing library does:
// events are dispatched inside act(), so that what an event changes is on screen when fireEvent
// returns; a change of a text field arrives as the input event its onChange listens to, and
// focus and blur also send the focusin and focusout that onFocus and onBlur listen to.
import { fireEvent as dom } from "@testing-library/dom";
import { act as preactAct } from "@testing-library/preact";

export * from "@testing-library/preact";

/** As React's act: the callback may return anything; its effects are flushed when it settles. */
export const act = preactAct as (callback: () => unknown) => Promise<void>;

type Fire = (element: Document | Element | Window | Node, init?: object) => boolean;

const inAct =
  <Args extends unknown[]>(fire: (...args: Args) => boolean) =>
  (...args: Args) => {
    let result = false;
    act(() => {
      result = fire(...args);
    });
    return result;
  };

const typedInto = (el: unknown) =>
  el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && !/^(checkbox|radio|file)$/.test(el.type));

const events = Object.fromEntries(Object.entries(dom).map(([name, fire]) => [name, inAct(fire as Fire)]));

export const fireEvent = Object.assign(inAct(dom as (element: Node, event: Event) => boolean), events, {
  change: inAct<Parameters<Fire>>((el, init) => (typedInto(el) ? dom.input(el, init) : dom.change(el, init))),
  focus: inAct<Parameters<Fire>>((el, init) => (dom.focusIn(el, init), dom.focus(el, init))),
  blur: inAct<Parameters<Fire>>((el, init) => (dom.focusOut(el, init), dom.blur(el, init))),
}) as unknown as typeof dom;
