import type { ReactNode } from "react";
import { ChevronDown, Eye, EyeOff } from "lucide-react";
import { Checkbox, ErrorBox, Field, IconButton, SegmentedControl } from "../frame/kit";
import { cx } from "../frame/kit/cx";
import type { Translator } from "../frame/i18n";
import { buildUri, getParam, parseUri, setParam, type UriParts } from "./connectionString";
import { inputClass } from "./palette";

const MECHANISMS = ["SCRAM-SHA-256", "SCRAM-SHA-1", "MONGODB-X509", "MONGODB-AWS", "PLAIN", "GSSAPI"];
const READ_PREFERENCES = ["primaryPreferred", "secondary", "secondaryPreferred", "nearest"];

/** The connection string as form fields; every change rewrites the string in its normal form. */
export function FieldsForm({
  uri,
  t,
  showPassword,
  onTogglePassword,
  onChange,
}: {
  uri: string;
  t: Translator;
  showPassword: boolean;
  onTogglePassword: () => void;
  onChange: (uri: string) => void;
}) {
  const parts = parseUri(uri);
  if (!parts) return <ErrorBox error={t("connect.invalidUri")} />;
  const update = (next: UriParts) => onChange(buildUri(next));
  const param = (name: string) => getParam(parts, name);
  const setOption = (name: string, value: string) => update(setParam(parts, name, value));
  const text = (label: ReactNode, value: string, onValue: (v: string) => void, extra?: { hint?: string; placeholder?: string; mono?: boolean; name?: string }) => (
    <Field label={label} hint={extra?.hint}>
      <input
        name={extra?.name}
        className={cx(inputClass, extra?.mono && "font-mono")}
        spellCheck={false}
        placeholder={extra?.placeholder}
        value={value}
        onChange={(e) => onValue(e.target.value)}
      />
    </Field>
  );
  const select = (label: ReactNode, name: string, first: string, values: string[]) => (
    <Field label={label}>
      <span className="relative flex">
        <select
          className={cx(inputClass, "appearance-none pr-7")}
          name={name}
          value={param(name)}
          onChange={(e) => setOption(name, e.target.value)}
        >
          <option value="">{first}</option>
          {values.map((v) => (
            <option key={v} value={v}>
              {v}
            </option>
          ))}
          {param(name) && !values.includes(param(name)) && <option value={param(name)}>{param(name)}</option>}
        </select>
        <ChevronDown size={14} className="pointer-events-none absolute right-2 top-[9px] text-muted" />
      </span>
    </Field>
  );
  const flag = (label: string, name: string) => (
    <Checkbox checked={param(name) === "true"} onChange={(v) => setOption(name, v ? "true" : "")} label={label} />
  );

  return (
    <div className="grid grid-cols-2 gap-3" data-testid="connect-fields">
      <Field label={t("connect.scheme")}>
        <span className="flex">
          <SegmentedControl
            value={parts.srv ? "srv" : "std"}
            onChange={(v) => update({ ...parts, srv: v === "srv" })}
            options={[
              { value: "std", label: "mongodb://" },
              { value: "srv", label: "mongodb+srv://" },
            ]}
          />
        </span>
      </Field>
      {text(t("connect.hosts"), parts.hosts, (hosts) => update({ ...parts, hosts }), { hint: t("connect.hostsHint"), mono: true, name: "hosts" })}
      {text(t("connect.user"), parts.username, (username) => update({ ...parts, username }), { name: "username" })}
      <Field label={t("connect.password")}>
        <span className="relative flex">
          <input
            name="password"
            type={showPassword ? "text" : "password"}
            autoComplete="off"
            className={cx(inputClass, "pr-8")}
            value={parts.password}
            onChange={(e) => update({ ...parts, password: e.target.value })}
          />
          <IconButton
            className="absolute right-1 top-1"
            title={t(showPassword ? "connect.hidePassword" : "connect.showPassword")}
            onClick={(e) => {
              e.preventDefault();
              onTogglePassword();
            }}
          >
            {showPassword ? <EyeOff size={13} /> : <Eye size={13} />}
          </IconButton>
        </span>
      </Field>
      {text(t("connect.authSource"), param("authSource"), (v) => setOption("authSource", v), { placeholder: "admin", name: "authSource" })}
      {select(t("connect.authMechanism"), "authMechanism", t("nav.default"), MECHANISMS)}
      {text(t("connect.replicaSet"), param("replicaSet"), (v) => setOption("replicaSet", v), { name: "replicaSet" })}
      {select(t("connect.readPreference"), "readPreference", t("connect.defaultPrimary"), READ_PREFERENCES)}
      {text(t("connect.defaultDb"), parts.database, (database) => update({ ...parts, database }), { name: "database" })}
      <div className="col-span-2 flex flex-wrap gap-4">
        {flag(t("connect.tls"), "tls")}
        {flag(t("connect.allowInvalidCerts"), "tlsAllowInvalidCertificates")}
        {flag(t("connect.directConnection"), "directConnection")}
      </div>
    </div>
  );
}
