// Cell classes shared by the performance tab's tables.
export const th = "px-2 py-1 text-left text-[11px] font-medium uppercase tracking-wider text-muted";
export const td = "px-2 py-1 align-top";
