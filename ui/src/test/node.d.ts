// The little of Node that a test uses to read the editor package's own files.
declare module "node:fs" {
  export function readdirSync(path: string): string[];
  export function readFileSync(path: string, encoding: "utf8"): string;
  export function statSync(path: string): { isDirectory(): boolean };
}
declare module "node:path" {
  export function join(...parts: string[]): string;
}
declare module "node:process" {
  export function cwd(): string;
}
// The icon package's own factory, which the light icons are held to.
declare module "lucide-react/dist/esm/createLucideIcon.mjs" {
  import type { LucideIcon } from "lucide-react";
  export default function createLucideIcon(data: unknown): LucideIcon;
}
