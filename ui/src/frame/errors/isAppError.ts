/** An error value as the back end serialises it. */
export interface AppError {
  code: string;
  params: Record<string, string>;
  detail?: string | null;
}

export function isAppError(e: unknown): e is AppError {
  if (e === null || e === undefined || typeof e !== "object") return false;
  const o = e as Record<string, unknown>;
  return typeof o.code === "string" && typeof o.params === "object" && o.params !== null;
}
