import type { ReactNode } from "react";
import { cx } from "./cx";

export type BadgeTone = "default" | "accent" | "warn" | "danger" | "info";

const tones: Record<BadgeTone, string> = {
  default: "border-border text-muted",
  accent: "border-accent/40 text-accent",
  warn: "border-warn/40 text-warn",
  danger: "border-danger/40 text-danger",
  info: "border-info/40 text-info",
};

export function Badge({ tone = "default", children }: { tone?: BadgeTone; children?: ReactNode }) {
  return (
    <span className={cx("inline-flex items-center rounded border px-[6px] text-[10.5px] font-medium uppercase tracking-wider", tones[tone])}>
      {children}
    </span>
  );
}
