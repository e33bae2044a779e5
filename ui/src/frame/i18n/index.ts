export * from "./languages";
export * from "./formatText";
export * from "./translator";
export { commonDictionary } from "./commonDictionary";
