import { invoke, listen } from "../bridge";
import type { CollectionTarget, ConnectResult, JobProgress, Unlisten } from "./types";

type T = CollectionTarget;
const call = <R>(cmd: string, args?: Record<string, unknown>) => invoke<R>(cmd, args);

/** The main command client: connections, databases, documents, aggregation, indexes, schema, transfer, jobs, performance. */
export const api = {
  testConnection: <R = unknown>(uri: string, savedId?: string) => call<R>("test_connection", { uri, savedId }),
  connect: (uri: string, name?: string, savedId?: string, color?: string | null) =>
    call<ConnectResult>("connect", { uri, name, savedId, color: color ?? undefined }),
  connectSaved: (id: string) => call<ConnectResult>("connect_saved", { id }),
  listActive: () => call<(ConnectResult & { savedId?: string })[]>("list_active_connections"),
  disconnect: (connId: string) => call<null>("disconnect", { connId }),
  listSaved: <R = unknown>() => call<R>("list_saved_connections"),
  saveConnection: <R = unknown>(input: unknown) => call<R>("save_connection", { input }),
  deleteSaved: (id: string) => call<null>("delete_saved_connection", { id }),
  savedUri: <R = unknown>(id: string) => call<R>("get_saved_connection_uri", { id }),

  runCommand: <R = unknown>(connId: string, db: string, command: string) =>
    call<R>("run_command", { connId, db, command }),
  listDatabases: <R = unknown>(connId: string) => call<R>("list_databases", { connId }),
  listCollections: <R = unknown>(connId: string, db: string) => call<R>("list_collections", { connId, db }),
  collectionStats: <R = unknown>(target: T) => call<R>("collection_stats", { ...target }),
  databaseStats: <R = unknown>(connId: string, db: string) => call<R>("database_stats", { connId, db }),
  createCollection: (target: T, options?: string) => call<null>("create_collection", { ...target, options }),
  dropCollection: (target: T) => call<null>("drop_collection", { ...target }),
  dropDatabase: (connId: string, db: string) => call<null>("drop_database", { connId, db }),
  renameCollection: (connId: string, db: string, from: string, to: string) =>
    call<null>("rename_collection", { connId, db, from, to }),

  find: <R = unknown>(target: T, query: unknown, jobId?: string) => call<R>("find_documents", { ...target, query, jobId }),
  count: <R = unknown>(target: T, filter?: string, maxTimeMs?: number) =>
    call<R>("count_documents", { ...target, filter, maxTimeMs }),
  insert: <R = unknown>(target: T, documents: string) => call<R>("insert_documents", { ...target, documents }),
  replace: (target: T, id: unknown, document: string) => call<null>("replace_document", { ...target, id, document }),
  deleteOne: (target: T, id: unknown) => call<number>("delete_document", { ...target, id }),
  deleteMany: (target: T, filter: string) => call<number>("delete_many", { ...target, filter }),
  updateMany: <R = unknown>(target: T, filter: string, update: string) =>
    call<R>("update_many", { ...target, filter, update }),
  distinct: <R = unknown>(target: T, field: string, filter?: string) =>
    call<R>("distinct_values", { ...target, field, filter }),

  aggregate: <R = unknown>(target: T, pipeline: string, options?: unknown) =>
    call<R>("run_aggregation", { ...target, pipeline, options }),
  previewStages: <R = unknown>(target: T, stages: (string | null)[], sampleSize?: number, maxTimeMs?: number) =>
    call<R>("preview_stages", { ...target, stages, sampleSize, maxTimeMs }),
  parseStages: <R = unknown>(pipeline: string) => call<R>("parse_pipeline_stages", { pipeline }),

  listIndexes: <R = unknown>(target: T) => call<R>("list_indexes", { ...target }),
  createIndex: (target: T, keys: string, options?: string) =>
    call<string>("create_index", { ...target, keys, options }),
  dropIndex: (target: T, name: string) => call<null>("drop_index", { ...target, name }),
  setIndexHidden: (target: T, name: string, hidden: boolean) =>
    call<null>("set_index_hidden", { ...target, name, hidden }),
  explainFind: <R = unknown>(target: T, query: unknown) => call<R>("explain_find", { ...target, query }),
  explainAggregate: <R = unknown>(target: T, pipeline: string) =>
    call<R>("explain_aggregate", { ...target, pipeline }),
  analyzeSchema: <R = unknown>(target: T, filter?: string, sampleSize?: number) =>
    call<R>("analyze_schema", { ...target, filter, sampleSize }),

  exportCollection: <R = unknown>(request: unknown) => call<R>("export_collection", { request }),
  previewImport: <R = unknown>(path: string, options: unknown, limit?: number) =>
    call<R>("preview_import_file", { path, options, limit: limit ?? 20 }),
  importFile: <R = unknown>(request: unknown) => call<R>("import_file", { request }),
  cancelJob: (jobId: string) => call<boolean>("cancel_job", { jobId }),
  onJobProgress: (handler: (p: JobProgress) => void): Promise<Unlisten> =>
    listen<JobProgress>("job-progress", (e) => handler(e.payload)),

  perfStart: <R = unknown>(connId: string, intervalMs?: number, includeIdle?: boolean) =>
    call<R>("perf_start", { connId, intervalMs, includeIdle }),
  perfStop: (connId: string) => call<null>("perf_stop", { connId }),
  setSlowMs: (connId: string, slowMs: number) => call<number | null>("set_slow_ms", { connId, slowMs }),
  onPerfTick: <P = unknown>(handler: (tick: P) => void): Promise<Unlisten> =>
    listen<P>("perf-tick", (e) => handler(e.payload)),
  killOp: (connId: string, opid: unknown) => call<null>("kill_op", { connId, opid }),
};
