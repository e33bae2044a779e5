import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { cx } from "./cx";
import { MENU_LAYER, useEscape } from "./useEscape";
import { moveMenuFocus } from "./menuKeys";
import { isTabKey } from "./focus";

export interface ContextMenuItem {
  label: ReactNode;
  icon?: ReactNode;
  danger?: boolean;
  separator?: boolean;
  disabled?: boolean;
  onClick: () => void;
}

export function ContextMenu({ x, y, items, onClose }: { x: number; y: number; items: ContextMenuItem[]; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEscape(onClose, MENU_LAYER);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    let left = x;
    let top = y;
    if (left + width > window.innerWidth) left = Math.max(4, window.innerWidth - width - 4);
    if (top + height > window.innerHeight) top = Math.max(4, window.innerHeight - height - 4);
    setPos({ left, top });
  }, [x, y]);

  useEffect(() => {
    // The menu takes the focus so the arrow keys can walk it; it gives the focus back when it closes.
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const menu = ref.current!;
    const first = menu.querySelector<HTMLElement>('[role="menuitem"]:not(:disabled)');
    (first ?? menu).focus({ preventScroll: true });
    return () => {
      const active = document.activeElement;
      if ((!active || active === document.body || menu.contains(active)) && opener?.isConnected)
        opener.focus({ preventScroll: true });
    };
  }, []);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) closeRef.current();
    };
    const onBlur = () => closeRef.current();
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("blur", onBlur);
    };
  }, []);

  return (
    <div
      ref={ref}
      role="menu"
      tabIndex={-1}
      className="fixed z-[70] min-w-52 rounded-md border border-border bg-panel2 p-1 shadow-2xl outline-none"
      style={{ left: pos.left, top: pos.top }}
      onContextMenu={(e) => {
        // The menu usually sits inside the element whose own context menu opened it.
        e.preventDefault();
        e.stopPropagation();
      }}
      onKeyDown={(e) => {
        if (isTabKey(e)) {
          // Tab leaves the menu: it closes, and the focus goes back to its opener.
          e.preventDefault();
          onClose();
        } else moveMenuFocus(e.currentTarget, e);
      }}
    >
      {items.map((item, i) => (
        <div key={i}>
          {item.separator && <div className="my-1 h-px bg-border" />}
          <button
            type="button"
            role="menuitem"
            disabled={item.disabled}
            className={cx(
              "flex w-full items-center gap-2 whitespace-nowrap rounded px-2 py-[5px] text-left text-[12.5px] outline-none hover:bg-hover focus-visible:bg-hover disabled:opacity-40 disabled:hover:bg-transparent",
              item.danger ? "text-danger" : "text-text",
            )}
            onClick={() => {
              // The menu is gone, and the focus back on its opener, before the action runs: a
              // dialog the action opens then returns the focus there when it closes.
              flushSync(onClose);
              item.onClick();
            }}
          >
            <span className="flex w-4 shrink-0 justify-center text-muted">{item.icon}</span>
            {item.label}
          </button>
        </div>
      ))}
    </div>
  );
}
