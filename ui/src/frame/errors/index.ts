export { isAppError, type AppError } from "./isAppError";
export { formatAppError } from "./formatAppError";
export { errorDictionary, errorDictionaries } from "./errorDictionaries";
