// The shared look of the status bar's buttons. The colour is kept apart so a button can
// take another one: two text colours on one element resolve by stylesheet order, not by
// the order of the class names.
export const statusButtonBase = "inline-flex items-center gap-1 rounded px-[6px] py-[2px] hover:bg-hover";
export const statusButtonColors = "text-muted hover:text-text";
export const statusButton = `${statusButtonBase} ${statusButtonColors}`;
