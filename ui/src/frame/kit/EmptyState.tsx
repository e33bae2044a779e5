import type { ReactNode } from "react";

export function EmptyState({ icon, title, children }: { icon?: ReactNode; title: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-2 p-6 text-center text-muted">
      {icon}
      <div className="text-[14px] font-medium text-text">{title}</div>
      {children && <div className="max-w-md text-[12.5px]">{children}</div>}
    </div>
  );
}
