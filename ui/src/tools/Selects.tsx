import { useEffect, useState } from "react";
import { api } from "../frame/client";
import { useTranslator } from "../frame/i18n";
import { useAppStore } from "../frame/store/appStore";
import { toolsDictionary } from "./toolsDictionary";

/** The connection's database names, reloaded when the connection's lists are refreshed; [] on failure. */
export function useDatabaseNames(connId: string): string[] {
  const key = useAppStore((s) => s.refreshKeys[connId] ?? 0);
  const [names, setNames] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    api
      .listDatabases<{ name: string }[]>(connId)
      .then((list) => live && setNames(list.map((d) => d.name)))
      .catch(() => live && setNames([]));
    return () => {
      live = false;
    };
  }, [connId, key]);
  return names;
}

/** The database's collections other than system ones, as (name, kind); none without a database. */
export function useCollections(connId: string, db: string): { name: string; kind: string }[] {
  const key = useAppStore((s) => s.refreshKeys[connId] ?? 0);
  const [list, setList] = useState<{ name: string; kind: string }[]>([]);
  useEffect(() => {
    setList([]);
    if (!db) return;
    let live = true;
    api
      .listCollections<{ name: string; kind: string }[]>(connId, db)
      .then((l) => live && setList(l.filter((c) => !c.name.startsWith("system."))))
      .catch(() => live && setList([]));
    return () => {
      live = false;
    };
  }, [connId, db, key]);
  return list;
}

const withCurrent = (names: string[], value: string) => (value && !names.includes(value) ? [value, ...names] : names);

export function DatabaseSelect({ connId, value, onChange, testId }: { connId: string; value: string; onChange: (db: string) => void; testId?: string }) {
  const t = useTranslator(toolsDictionary);
  const names = withCurrent(useDatabaseNames(connId), value);
  return (
    <select className="field h-8 py-0 text-[12.5px]" value={value} onChange={(e) => onChange(e.target.value)} data-testid={testId} aria-label={t("tools.database")}>
      <option value="">{t("tools.pickDb")}</option>
      {names.map((n) => (
        <option key={n} value={n}>
          {n}
        </option>
      ))}
    </select>
  );
}

export function CollectionSelect(props: { connId: string; db: string; value: string; onChange: (coll: string) => void; testId?: string }) {
  const t = useTranslator(toolsDictionary);
  const list = useCollections(props.connId, props.db);
  const names = list.map((c) => c.name);
  const shown = withCurrent(names, props.value);
  const kind = (n: string) => list.find((c) => c.name === n)?.kind ?? "collection";
  return (
    <select
      className="field h-8 py-0 text-[12.5px]"
      value={props.value}
      disabled={!props.db}
      onChange={(e) => props.onChange(e.target.value)}
      data-testid={props.testId}
      aria-label={t("tools.collection")}
    >
      <option value="">{t("tools.pickColl")}</option>
      {shown.map((n) => (
        <option key={n} value={n}>
          {kind(n) === "collection" ? n : `${n} (${kind(n)})`}
        </option>
      ))}
    </select>
  );
}
