import { forwardRef, useEffect, useImperativeHandle, useRef } from "react";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import "./chart.css";
import { getLocale } from "../frame/i18n";

export interface ChartSeries {
  key: string;
  label: string;
  color: string;
}

export interface ChartHandle {
  setData(columns: number[][]): void;
}

const AXIS = {
  stroke: "#7f8c99",
  grid: { stroke: "#263240", width: 1 },
  ticks: { stroke: "#263240", width: 1 },
  font: "10px Inter, Segoe UI, sans-serif",
};

/** Axis labels with every repeat of the label before it left blank (an empty axis has only zeros). */
export function distinctLabels(labels: string[]): string[] {
  return labels.map((l, i) => (i > 0 && l === labels[i - 1] ? "" : l));
}

const localTime = (secs: number | null | undefined) =>
  secs == null || !Number.isFinite(secs) ? "—" : new Date(secs * 1000).toLocaleTimeString(getLocale());

/** A line chart over uPlot; data handed in before the chart exists is kept and used on creation. */
export const Chart = forwardRef<ChartHandle, {
  series: ChartSeries[];
  format: (v: number) => string;
  height?: number;
  initialData?: number[][] | null;
  timeLabel?: string;
}>(function Chart({ series, format, height = 180, initialData, timeLabel = "" }, ref) {
  const box = useRef<HTMLDivElement>(null);
  const plot = useRef<uPlot | null>(null);
  const pending = useRef<number[][] | null>(initialData ?? null);

  useImperativeHandle(ref, () => ({
    setData(columns) {
      if (plot.current) plot.current.setData(columns as uPlot.AlignedData);
      else pending.current = columns;
    },
  }), []);

  useEffect(() => {
    const el = box.current!;
    const width = () => Math.max(100, el.clientWidth);
    const show = (v: number | null | undefined) => (v == null || !Number.isFinite(v) ? "—" : format(v));
    const opts: uPlot.Options = {
      width: width(),
      height,
      cursor: { drag: { x: false, y: false } },
      legend: { show: true, live: true },
      scales: {
        x: { time: true },
        y: {
          range: (_u, _min, max) => (max > 0 ? [0, max * 1.1] : [0, 1]),
        },
      },
      axes: [
        // Times in the interface language rather than uPlot's English templates.
        { ...AXIS, space: 60, values: (_u, vals) => distinctLabels(vals.map((v) => localTime(v))) },
        { ...AXIS, size: 60, values: (_u, vals) => distinctLabels(vals.map((v) => show(v))) },
      ],
      series: [
        { label: timeLabel, value: (_u, v) => localTime(v) },
        ...series.map((s) => ({
          label: s.label,
          stroke: s.color,
          width: 1.5,
          points: { show: false },
          value: (_u: uPlot, v: number | null) => show(v),
        })),
      ],
    };
    const empty: number[][] = [[], ...series.map(() => [])];
    const u = new uPlot(opts, (pending.current ?? empty) as uPlot.AlignedData, el);
    plot.current = u;
    pending.current = null;
    const observer = new ResizeObserver(() => u.setSize({ width: width(), height }));
    observer.observe(el);
    return () => {
      observer.disconnect();
      u.destroy();
      plot.current = null;
    };
    // The chart is built once; a new language mounts a new chart.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return <div ref={box} className="perf-chart min-w-0" />;
});
