export * from "./languages";
export * from "./formatText";
export * from "./translator";
export * from "./liveText";
export { commonDictionary } from "./commonDictionary";
