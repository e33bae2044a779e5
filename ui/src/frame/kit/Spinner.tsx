import { LoaderCircle } from "lucide-react";
import { cx } from "./cx";

export function Spinner({ size = 16, className }: { size?: number; className?: string }) {
  return <LoaderCircle size={size} className={cx("animate-spin text-muted", className)} aria-hidden />;
}
