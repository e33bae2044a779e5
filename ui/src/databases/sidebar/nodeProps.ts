import type { ContextMenuItem } from "../../frame/kit";

export type SidebarDialog =
  | { kind: "create"; connId: string; db?: string }
  | { kind: "rename"; connId: string; db: string; coll: string }
  | null;

/** What every node of the tree gets from the tree. */
export interface NodeProps {
  filter: string;
  openMenu: (x: number, y: number, items: ContextMenuItem[]) => void;
  openDialog: (d: SidebarDialog) => void;
}

export const rowClass =
  "group relative flex h-7 cursor-pointer items-center gap-1 rounded px-1 text-[12.5px] outline-none hover:bg-hover focus-visible:ring-1 focus-visible:ring-accent";
/** Row buttons keep their place whether shown or not, so nothing moves under the pointer. */
export const rowActionsClass = "invisible flex shrink-0 gap-[2px] group-focus-within:visible group-hover:visible";
