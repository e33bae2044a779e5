// Texts shared by the cluster tab's panels: dates and times in the interface language, durations, topologies.
import { getLocale, type Translator } from "../frame/i18n";
import { formatDuration } from "../frame/store";
import { lagText } from "./clusterModel";

export const dateTime = (ms: number | null | undefined) => (!ms ? "—" : new Date(ms).toLocaleString(getLocale()));
export const timeOfDay = (ms: number | null | undefined) => (!ms ? "—" : new Date(ms).toLocaleTimeString(getLocale()));
export const dur = (s: number | null | undefined) => (s === null || s === undefined || !Number.isFinite(s) ? "—" : formatDuration(s));
export const lag = (s: number) => lagText(s, formatDuration);

export function topologyLabel(t: Translator, topology: string): string {
  if (topology === "replicaSet") return t("cluster.topology.replicaSet");
  if (topology === "mongos") return t("cluster.topology.mongos");
  if (topology === "standalone") return t("cluster.topology.standalone");
  return "";
}
