import type { ButtonHTMLAttributes } from "react";
import { cx } from "./cx";

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  title: string;
  danger?: boolean;
}

export function IconButton({ danger, className, children, type, ...rest }: IconButtonProps) {
  return (
    <button
      type={type ?? "button"}
      aria-label={rest.title}
      {...rest}
      className={cx(
        "inline-flex h-6 w-6 shrink-0 items-center justify-center rounded text-muted disabled:opacity-30",
        danger ? "hover:bg-danger/15 hover:text-danger" : "hover:bg-hover hover:text-text",
        className,
      )}
    >
      {children}
    </button>
  );
}
