import { Placeholder } from "../frame/kit/Placeholder";

// Placeholder until the feature is built.
export function SidebarTree() {
  return (
    <aside className="w-64 shrink-0 border-r border-border bg-panel" data-testid="sidebar">
      <Placeholder name="SidebarTree" />
    </aside>
  );
}
