import { useTranslator } from "../frame/i18n";
import { cx } from "../frame/kit/cx";
import { isComposing } from "../frame/kit/focus";
import { documentsDictionary } from "./documentsDictionary";
import type { NumberKey, QueryForm } from "./queryModel";

/** The names of the count fields, as their labels show them (not translated). */
export const NUMBER_LABELS = { skip: "Skip", limit: "Limit", maxTimeMs: "MaxTimeMS" } as const;

/** One labelled option of the query; Enter runs the query. */
function OptionInput({
  label,
  value,
  placeholder,
  invalid,
  onChange,
  onEnter,
}: {
  label: string;
  value: string;
  placeholder: string;
  invalid?: boolean;
  onChange: (v: string) => void;
  onEnter: () => void;
}) {
  return (
    <label className="flex min-w-0 items-center gap-2">
      <span className="w-20 shrink-0 text-right text-[11px] uppercase text-muted">{label}</span>
      <input
        className={cx("field-mono h-7 min-w-0 flex-1", invalid && "border-danger")}
        value={value}
        placeholder={placeholder}
        spellCheck={false}
        aria-invalid={invalid || undefined}
        data-testid={`query-${label.toLowerCase()}`}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !isComposing(e)) onEnter();
        }}
      />
    </label>
  );
}


/** The query's options below the filter: projection, sort, collation, hint and the three counts. */
export function QueryOptions({
  typed,
  invalid,
  setField,
  onRun,
}: {
  typed: QueryForm;
  invalid: ReadonlySet<NumberKey>;
  setField: (k: keyof QueryForm) => (v: string) => void;
  onRun: () => void;
}) {
  const t = useTranslator(documentsDictionary);
  const run = onRun;
  return (
    <div className="mt-2 grid grid-cols-2 gap-2" data-testid="query-options">
      <OptionInput label="Project" value={typed.projection} placeholder={t("docs.projectPlaceholder")} onChange={setField("projection")} onEnter={run} />
      <OptionInput label="Sort" value={typed.sort} placeholder={t("docs.sortPlaceholder")} onChange={setField("sort")} onEnter={run} />
      <OptionInput label="Collation" value={typed.collation} placeholder="{ locale: 'pt', strength: 2 }" onChange={setField("collation")} onEnter={run} />
      <OptionInput label="Hint" value={typed.hint} placeholder={t("docs.hintPlaceholder")} onChange={setField("hint")} onEnter={run} />
      <div className="col-span-2 grid grid-cols-3 gap-2">
        <OptionInput label="Skip" value={typed.skip} placeholder="0" invalid={invalid.has("skip")} onChange={setField("skip")} onEnter={run} />
        <OptionInput label="Limit" value={typed.limit} placeholder="0" invalid={invalid.has("limit")} onChange={setField("limit")} onEnter={run} />
        <OptionInput label="MaxTimeMS" value={typed.maxTimeMs} placeholder="60000" invalid={invalid.has("maxTimeMs")} onChange={setField("maxTimeMs")} onEnter={run} />
      </div>
    </div>
  );
}
