export const PALETTE = ["#00ed64", "#4cc3ff", "#ffc857", "#ff6b6b", "#c792ea", "#ff9e64"];
/** The dot of an entry without a colour. */
export const NO_COLOR = "#3a4a5c";

export const inputClass =
  "h-8 w-full rounded border border-border bg-bg px-2 text-[13px] text-text outline-none focus:border-accent";
