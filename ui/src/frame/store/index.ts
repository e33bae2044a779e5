export * from "./appStore";
export { isSameTab } from "./tabs";
export { formatBytes, formatNumber, formatMs, formatDuration } from "./format";
export { newId } from "./newId";
export { errorText } from "./errorText";
export { storage } from "./storage";
