// The shared look of the status bar's buttons.
export const statusButton =
  "inline-flex items-center gap-1 rounded px-[6px] py-[2px] text-muted hover:bg-hover hover:text-text";
