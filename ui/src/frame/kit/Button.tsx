import type { ButtonHTMLAttributes, ReactNode } from "react";
import { Spinner } from "./Spinner";
import { cx } from "./cx";

export type ButtonVariant = "default" | "primary" | "danger" | "ghost";

const variants: Record<ButtonVariant, string> = {
  default: "border border-border bg-panel2 text-text hover:bg-hover",
  primary: "bg-accent text-[#062a14] hover:bg-accent-dim hover:text-white",
  danger: "border border-danger/50 bg-danger/10 text-danger hover:bg-danger/20",
  ghost: "text-muted hover:bg-hover hover:text-text",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: "sm" | "md";
  loading?: boolean;
  icon?: ReactNode;
}

export function Button({ variant = "default", size = "md", loading, icon, className, disabled, children, type, ...rest }: ButtonProps) {
  return (
    <button
      type={type ?? "button"}
      {...rest}
      disabled={loading || disabled}
      className={cx(
        "inline-flex items-center justify-center gap-[6px] whitespace-nowrap rounded font-medium",
        "disabled:cursor-not-allowed disabled:opacity-40",
        size === "sm" ? "h-7 px-2 text-[12px]" : "h-8 px-3 text-[13px]",
        variants[variant],
        className,
      )}
    >
      {loading ? <Spinner size={14} className="text-current" /> : icon}
      {children}
    </button>
  );
}
