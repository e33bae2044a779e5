// What React guarantees and Preact does not, restored here for the whole page (imported before
// anything renders):
// - effects run right after the render that scheduled them, before the next event is handled.
//   Preact waits for the next frame and flushes what is still pending when the component renders
//   again, with the older render's values: an editor fed its own text back would get a stale one
//   while keys arrive faster than frames.
// - `autoFocus`: the element takes the focus once, when first mounted, before its parents' layout
//   effects run. Preact would only set the attribute, which a browser honours for the first
//   autofocus element of a page load and never for one added later.
// - controlled fields: after an input or change event, a field given `value` (or `checked`)
//   shows what it was last given, also when the handler refused the edit and nothing rendered.
import { options, type VNode } from "preact";

type Ref = ((el: Element | null) => void) | { current: Element | null } | null | undefined;
type Field = HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement;
type Props = Record<string, unknown> & { autoFocus?: boolean };

options.requestAnimationFrame = (flush) => queueMicrotask(flush);

const focused = new WeakSet<Element>();
// What each controlled field was last given, recorded once its element is diffed.
const given = new WeakMap<Element, { value?: unknown; checked?: unknown }>();

function focusOnMount(vnode: VNode, props: Props) {
  const wanted = props.autoFocus;
  delete props.autoFocus;
  if (!wanted) return;
  const own = (vnode as { ref?: Ref }).ref;
  // Refs run once the element is in the page and before layout effects, as React's focus does.
  (vnode as { ref?: Ref }).ref = (el: Element | null) => {
    if (el instanceof HTMLElement && !focused.has(el)) {
      focused.add(el);
      el.focus();
    }
    if (typeof own === "function") own(el);
    else if (own) own.current = el;
  };
}

function restore(el: Field) {
  const last = given.get(el);
  if (!last) return;
  if (last.value != null && el.value !== String(last.value)) el.value = String(last.value);
  if (last.checked != null && el instanceof HTMLInputElement && el.checked !== !!last.checked)
    el.checked = !!last.checked;
}

function keepControlled(props: Props) {
  // React's names, or the DOM event names the compatibility layer maps them to when its own hook
  // ran first (it depends on which module was imported first).
  for (const name of ["onInput", "onChange", "oninput", "onchange"]) {
    const handler = props[name];
    if (typeof handler !== "function") continue;
    props[name] = function (this: unknown, e: Event) {
      const result = handler.call(this, e);
      const el = e.currentTarget as Field;
      // After the render the handler may have caused: renders run in a microtask queued before this one.
      queueMicrotask(() => restore(el));
      return result;
    };
  }
}

const controlledTags = new Set(["input", "textarea", "select"]);
const controlled = (props: Props) => props.value != null || props.checked != null;
const previousVnode = options.vnode;
options.vnode = (vnode: VNode) => {
  if (typeof vnode.type === "string") {
    const props = vnode.props as Props;
    if ("autoFocus" in props) focusOnMount(vnode, props);
    if (controlledTags.has(vnode.type) && controlled(props)) keepControlled(props);
  }
  previousVnode?.(vnode);
};

const previousDiffed = options.diffed;
options.diffed = (vnode: VNode) => {
  // `__e` is the element a vnode rendered to (the name Preact's build gives it).
  const el = (vnode as { __e?: Element }).__e;
  if (el && typeof vnode.type === "string" && controlledTags.has(vnode.type)) {
    const props = vnode.props as Props;
    if (controlled(props)) given.set(el, { value: props.value, checked: props.checked });
    else given.delete(el);
  }
  previousDiffed?.(vnode);
};
