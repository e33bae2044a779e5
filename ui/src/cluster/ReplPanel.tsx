import type { ReactNode } from "react";
import { Braces, Network, Server, ServerOff } from "lucide-react";
import type { Translator } from "../frame/i18n";
import { Badge, Button, ErrorBox, Spinner, type BadgeTone } from "../frame/kit";
import { cx } from "../frame/kit/cx";
import { errorText, formatDuration, formatNumber } from "../frame/store";
import { prettyPrint } from "../documents/ejson";
import { QueryEditor } from "../query";
import { dateTime, dur, lag, timeOfDay } from "./clusterFormat";
import type { ReplMember, ReplStatus } from "./types";

const stateTone = (state: string): BadgeTone =>
  state === "PRIMARY" ? "accent" : state === "SECONDARY" ? "info" : state === "ARBITER" ? "default"
  : ["STARTUP", "STARTUP2", "RECOVERING", "ROLLBACK"].includes(state) ? "warn" : "danger";

/** Replication: the members of a replica set, the shards of a router, or why there is none. */
export function ReplPanel({ t, status, error, raw, setRaw }: { t: Translator; status: ReplStatus | null; error: unknown; raw: boolean; setRaw: (v: boolean) => void }) {
  const errorBox = error !== null ? <ErrorBox error={errorText(error)} className="mb-2" /> : null;
  if (!status) {
    return (
      <section className="rounded-md border border-border bg-panel p-3" data-testid="repl-panel">
        {errorBox ?? <div className="flex items-center gap-2 text-[12px] text-muted"><Spinner size={14} />{t("cluster.rs.loading")}</div>}
      </section>
    );
  }
  const rawToggle = status.raw !== null && status.raw !== undefined ? (
    <Button size="sm" variant="ghost" icon={<Braces size={13} />} onClick={() => setRaw(!raw)}>
      {status.kind === "mongos" ? (raw ? t("cluster.rs.hideRawShards") : t("cluster.rs.showRawShards")) : raw ? t("cluster.rs.hideRaw") : t("cluster.rs.showRaw")}
    </Button>
  ) : null;
  const rawView = raw && status.raw !== null && status.raw !== undefined ? (
    <div className="mt-2 rounded border border-border" data-testid="cluster-raw">
      <QueryEditor value={prettyPrint(status.raw)} readOnly height={440} ariaLabel="replSetGetStatus" />
    </div>
  ) : null;

  if (status.kind === "standalone" || status.kind === "uninitialized") {
    const standalone = status.kind === "standalone";
    return (
      <section className="rounded-md border border-border bg-panel p-3" data-testid="repl-panel">
        {errorBox}
        <div className="flex items-start gap-3">
          {standalone ? <Server size={22} className="text-info" /> : <ServerOff size={22} className="text-warn" />}
          <div>
            <div className="text-[13px] font-semibold">{standalone ? t("cluster.standalone.title") : t("cluster.uninit.title")}</div>
            <p className="my-1 text-[12.5px] text-muted">{standalone ? t("cluster.standalone.body") : t("cluster.uninit.body")}</p>
            {status.message && <div className="font-mono text-[12px]">{status.message}</div>}
          </div>
        </div>
      </section>
    );
  }

  if (status.kind === "mongos") {
    const shards = status.shards ?? [];
    return (
      <section className="rounded-md border border-border bg-panel p-3" data-testid="repl-panel">
        <div className="mb-2 flex flex-wrap items-center gap-2">
          <Network size={14} /><span className="text-[13px] font-semibold">{t("cluster.mongos.title")}</span>
          <span className="text-[12px] text-muted">{t("cluster.mongos.shards", { n: shards.length })}</span>
          {status.balancerMode && <Badge tone={status.balancerMode === "full" ? "accent" : "warn"}>{t("cluster.mongos.balancer", { mode: status.balancerMode })}</Badge>}
          <div className="flex-1" />{rawToggle}
        </div>
        <p className="my-1 text-[12.5px] text-muted">{t("cluster.mongos.body")}</p>
        {status.partialError ? <ErrorBox error={errorText(status.partialError)} className="mb-2" /> : errorBox}
        {shards.length > 0 && (
          <table className="w-full text-[12px]">
            <thead><tr><Th>{t("cluster.col.shard")}</Th><Th>{t("cluster.col.hosts")}</Th><Th>{t("cluster.col.state")}</Th></tr></thead>
            <tbody>
              {shards.map((sh) => (
                <tr key={sh.id} className="border-t border-border">
                  <td className="px-2 py-1 font-mono">{sh.id}</td>
                  <td className="max-w-[480px] truncate px-2 py-1 font-mono" title={sh.host}>{sh.host}</td>
                  <td className="px-2 py-1">
                    {sh.draining ? <Badge tone="warn">{t("cluster.mongos.draining")}</Badge>
                      : sh.state === null ? "—" : <Badge tone={sh.state === 1 ? "accent" : "default"}>{t("cluster.mongos.state", { state: sh.state })}</Badge>}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {rawView}
      </section>
    );
  }

  const ref = status.dateMs ?? status.fetchedAtMs;
  const maxLag = status.maxLagSecs;
  return (
    <section className="rounded-md border border-border bg-panel p-3" data-testid="repl-panel">
      <div className="flex flex-wrap items-center gap-2">
        <Network size={14} /><span className="text-[13px] font-semibold">{t("cluster.rs.title", { name: status.setName ?? "?" })}</span>
        <span className="text-[12px] text-muted">{t("cluster.rs.members", { n: status.members.length })}</span>
        {status.term !== null && <span className="text-[12px] text-muted">{t("cluster.rs.term", { term: formatNumber(status.term) })}</span>}
        {status.primary ? (
          // Host names keep their case, so not the kit's upper-case badge.
          <span className="rounded border border-accent/40 px-[6px] text-[11px] font-medium text-accent">{t("cluster.rs.primary", { host: status.primary })}</span>
        ) : <Badge tone="danger">{t("cluster.rs.noPrimary")}</Badge>}
        {maxLag !== null && status.members.length > 1 && (
          <span className={cx("text-[12px]", maxLag >= 60 ? "text-danger" : maxLag >= 10 ? "text-warn" : "text-muted")} data-testid="max-lag">
            {t("cluster.rs.maxLag", { lag: lag(maxLag) })}
          </span>
        )}
        <div className="flex-1" />{rawToggle}
      </div>
      <div className="mb-2 flex flex-wrap gap-3 text-[11.5px] text-muted">
        {status.majorityVoteCount !== null && <span>{t("cluster.rs.majority", { n: status.majorityVoteCount })}</span>}
        {status.writeMajorityCount !== null && <span>{t("cluster.rs.writeMajority", { n: status.writeMajorityCount })}</span>}
        {!!status.lastElectionDateMs && (
          <span>{t("cluster.rs.lastElection", { date: dateTime(status.lastElectionDateMs), reason: status.lastElectionReason ?? "?" })}</span>
        )}
        {status.lagReference === "newest" && <span className="text-warn">{t("cluster.rs.lagVsNewest")}</span>}
      </div>
      {errorBox}
      <div className="overflow-x-auto">
        <table className="w-full text-[12px]" data-testid="members-table">
          <thead>
            <tr>
              <Th>{t("cluster.col.member")}</Th><Th>{t("cluster.col.state")}</Th><Th>{t("cluster.col.health")}</Th><Th right>{t("cluster.col.uptime")}</Th>
              <Th>{t("cluster.col.optime")}</Th><Th right>{t("cluster.col.lag")}</Th><Th>{t("cluster.col.heartbeat")}</Th><Th right>{t("cluster.col.ping")}</Th>
              <Th>{t("cluster.col.syncSource")}</Th><Th right>{t("cluster.col.config")}</Th><Th>{t("cluster.col.election")}</Th>
            </tr>
          </thead>
          <tbody>{status.members.map((m) => <MemberRow key={m.name} t={t} m={m} refMs={ref} />)}</tbody>
        </table>
      </div>
      {rawView}
    </section>
  );
}

function Th({ children, right }: { children?: ReactNode; right?: boolean }) {
  return <th className={cx("whitespace-nowrap px-2 py-1 text-[11px] font-medium uppercase tracking-wider text-muted", right ? "text-right" : "text-left")}>{children}</th>;
}

function MemberRow({ t, m, refMs }: { t: Translator; m: ReplMember; refMs: number }) {
  const healthy = m.health === null || m.health >= 1;
  const effective = m.lagSecs === null ? null : m.lagSecs - (m.secondaryDelaySecs ?? 0);
  const message = m.lastHeartbeatMessage || m.infoMessage;
  return (
    <tr className="border-t border-border align-top [&>td]:whitespace-nowrap" data-testid="member-row">
      <td className="px-2 py-1">
        <div className="flex flex-wrap items-center gap-1">
          <span className="font-mono">{m.name}</span>
          {m.isSelf && <Badge tone="info">{t("cluster.member.self")}</Badge>}
          {m.hidden && <Badge>{t("cluster.member.hidden")}</Badge>}
          {m.secondaryDelaySecs !== null && <Badge tone="warn">{t("cluster.member.delayed", { delay: formatDuration(m.secondaryDelaySecs) })}</Badge>}
        </div>
        {(m.priority !== null || m.votes !== null) && (
          <div className="text-[11px] text-muted">{t("cluster.member.priorityVotes", { priority: formatNumber(m.priority, 2), votes: formatNumber(m.votes) })}</div>
        )}
        {message && <div className="max-w-[320px] truncate text-[11px] text-warn" title={message}>{message}</div>}
      </td>
      <td className="px-2 py-1"><Badge tone={stateTone(m.stateStr)}>{m.stateStr}</Badge></td>
      <td className="whitespace-nowrap px-2 py-1">
        <span className={cx("mr-1 inline-block h-2 w-2 rounded-full", healthy ? "bg-accent" : "bg-danger")} />
        <span className={healthy ? "" : "text-danger"}>{healthy ? t("cluster.health.up") : t("cluster.health.down")}</span>
      </td>
      <td className="px-2 py-1 text-right">{dur(m.uptimeSecs)}</td>
      <td className="px-2 py-1">
        <div title={dateTime(m.optimeDateMs)}>{timeOfDay(m.optimeDateMs)}</div>
        {m.optimeTs && <div className="font-mono text-[11px] text-muted">{m.optimeTs}{m.optimeTerm !== null ? ` · t${m.optimeTerm}` : ""}</div>}
      </td>
      <td className={cx("px-2 py-1 text-right", effective === null ? "text-muted" : effective >= 60 ? "font-medium text-danger" : effective >= 10 ? "font-medium text-warn" : "")}
        data-testid="member-lag">
        {m.lagSecs === null ? "—" : lag(m.lagSecs)}
      </td>
      <td className="px-2 py-1" title={m.lastHeartbeatMs ? dateTime(m.lastHeartbeatMs) : undefined}>
        {m.lastHeartbeatMs ? t("cluster.ago", { duration: lag(Math.max(0, (refMs - m.lastHeartbeatMs) / 1000)) }) : "—"}
      </td>
      <td className="px-2 py-1 text-right">{m.pingMs === null ? "—" : `${formatNumber(m.pingMs)} ms`}</td>
      <td className="px-2 py-1 font-mono">{m.syncSourceHost ?? "—"}</td>
      <td className="px-2 py-1 text-right">{formatNumber(m.configVersion)} / {formatNumber(m.configTerm)}</td>
      <td className="px-2 py-1">{dateTime(m.electionDateMs)}</td>
    </tr>
  );
}
