// The icon package's components, built by this one plain function component instead of the
// package's own (two forwardRef layers, a context read and a generic attribute builder per
// icon). The icons of the first frame render noticeably faster; the SVG they give is the same.
// Vite hands every icon module this file in place of the package's factory (vite.config.ts).
import { createElement, type ReactNode, type SVGProps } from "react";

type IconNode = [tag: string, attrs: Record<string, string>][];
type IconData = { name?: string; size?: number; node: IconNode; aliases?: string[] };
type IconProps = Omit<SVGProps<SVGSVGElement>, "ref"> & {
  size?: number | string;
  absoluteStrokeWidth?: boolean;
  children?: ReactNode;
};

// Props an icon is named by for assistive technology: then it is not hidden from it.
const namesIt = (props: Record<string, unknown>) =>
  Object.keys(props).some((k) => (k.startsWith("aria-") || k === "role" || k === "title") && props[k] != null);

export default function createLucideIcon(data: IconData) {
  const box = data.size ?? 24;
  const names = ["lucide", ...(data.name ? [`lucide-${data.name}`] : []), ...(data.aliases ?? []).filter((a) => a.trim()).map((a) => `lucide-${a}`)];
  const base = names.join(" ");
  function Icon({ size = 24, color = "currentColor", strokeWidth = 2, absoluteStrokeWidth, className, children, ...rest }: IconProps) {
    // An absolute stroke keeps its width in pixels whatever the icon's size.
    const scaled = absoluteStrokeWidth ? (Number(strokeWidth) * box) / Number(size) : NaN;
    return createElement(
      "svg",
      {
        xmlns: "http://www.w3.org/2000/svg",
        width: size,
        height: size,
        viewBox: `0 0 ${box} ${box}`,
        fill: "none",
        stroke: color,
        strokeWidth: Number.isFinite(scaled) ? scaled : strokeWidth,
        strokeLinecap: "round",
        strokeLinejoin: "round",
        className: className ? `${base} ${className}` : base,
        ...(namesIt(rest) ? {} : { "aria-hidden": "true" }),
        ...rest,
      },
      data.node.map(([tag, attrs]) => createElement(tag, attrs)),
      children,
    );
  }
  return Icon;
}
