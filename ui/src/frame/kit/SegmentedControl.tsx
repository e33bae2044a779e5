import type { ReactNode } from "react";
import { cx } from "./cx";

export interface SegmentOption<V extends string> {
  value: V;
  label: ReactNode;
  title?: string;
}

export function SegmentedControl<V extends string>({
  value,
  options,
  onChange,
}: {
  value: V;
  options: SegmentOption<V>[];
  onChange: (v: V) => void;
}) {
  return (
    <div className="inline-flex rounded border border-border bg-bg p-[2px]" role="group">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          title={o.title}
          aria-pressed={o.value === value}
          onClick={() => onChange(o.value)}
          className={cx(
            "h-6 rounded px-2 text-[12px]",
            o.value === value ? "bg-hover text-text" : "text-muted hover:text-text",
          )}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
