export const DEFAULT_CONNECTION_COLOR = "#00ed64";
export const connectionColor = (c?: { color?: string | null } | null) => c?.color || DEFAULT_CONNECTION_COLOR;
