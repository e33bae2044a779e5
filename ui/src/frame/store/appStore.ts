import { create } from "zustand";
import type { ConnectResult } from "../client/types";
import type { LiveText } from "../i18n/liveText";
import { newId } from "./newId";
import { closeTabIn, closeTabsWhereIn, openTabIn, type Tab, type TabRequest } from "./tabs";

export type { Tab, TabRequest, TabKind, SubTab, ToolKind } from "./tabs";

export interface OpenConnection extends ConnectResult {
  color?: string | null;
  savedId?: string;
}

export type ToastKind = "success" | "error" | "info";
export interface Toast {
  id: string;
  kind: ToastKind;
  /** A function is worded when shown, so the toast follows a change of language. */
  message: LiveText;
}

export interface Challenge {
  question: string;
  answer: string;
}

export interface ConfirmOptions {
  title: string;
  message: string;
  danger?: boolean;
  confirmText?: string;
  challenge?: Challenge;
}

export interface ConfirmRequest extends ConfirmOptions {
  resolve: (answer: boolean) => void;
}

export interface FilterRequest {
  tabId: string;
  filter: string;
  nonce: number;
}

export const MAX_TOASTS = 5;
export const ERROR_TOAST_MS = 8000;
export const TOAST_MS = 3500;

interface AppState {
  connections: OpenConnection[];
  tabs: Tab[];
  activeTabId: string | null;
  showConnect: boolean;
  toasts: Toast[];
  confirmRequest: ConfirmRequest | null;
  refreshKeys: Record<string, number>;
  filterRequest: FilterRequest | null;

  addConnection: (c: OpenConnection) => void;
  removeConnection: (connId: string) => void;
  setShowConnect: (v: boolean) => void;
  openTab: (req: TabRequest) => void;
  closeTab: (id: string) => void;
  closeTabsWhere: (pred: (t: Tab) => boolean) => void;
  setActiveTab: (id: string) => void;
  updateTab: (id: string, patch: Partial<Tab>) => void;
  toast: (kind: ToastKind, message: LiveText) => void;
  dismissToast: (id: string) => void;
  confirm: (req: ConfirmOptions) => Promise<boolean>;
  resolveConfirm: (answer: boolean) => void;
  refresh: (connId: string) => void;
  requestFilter: (tabId: string, filter: string) => void;
}

export const useAppStore = create<AppState>()((set, get) => ({
  connections: [],
  tabs: [],
  activeTabId: null,
  showConnect: true,
  toasts: [],
  confirmRequest: null,
  refreshKeys: {},
  filterRequest: null,

  addConnection: (c) => set((s) => ({ connections: [...s.connections, c], showConnect: false })),
  removeConnection: (connId) =>
    set((s) => {
      const connections = s.connections.filter((c) => c.connId !== connId);
      const next = closeTabsWhereIn(s, (t) => t.connId === connId);
      return { ...next, connections, showConnect: connections.length === 0 };
    }),
  setShowConnect: (v) => set({ showConnect: v }),
  openTab: (req) => set((s) => ({ ...openTabIn(s, req), showConnect: false })),
  closeTab: (id) => set((s) => closeTabIn(s, id)),
  closeTabsWhere: (pred) => set((s) => closeTabsWhereIn(s, pred)),
  setActiveTab: (id) => set({ activeTabId: id, showConnect: false }),
  updateTab: (id, patch) =>
    set((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, ...patch, id: t.id } : t)) })),

  toast: (kind, message) => {
    const id = newId();
    set((s) => ({ toasts: [...s.toasts.slice(-(MAX_TOASTS - 1)), { id, kind, message }] }));
    setTimeout(() => get().dismissToast(id), kind === "error" ? ERROR_TOAST_MS : TOAST_MS);
  },
  dismissToast: (id) =>
    set((s) => (s.toasts.some((t) => t.id === id) ? { toasts: s.toasts.filter((t) => t.id !== id) } : s)),

  confirm: (req) => {
    // One request at a time: a new one answers the earlier one with "no".
    get().confirmRequest?.resolve(false);
    return new Promise<boolean>((resolve) => set({ confirmRequest: { ...req, resolve } }));
  },
  resolveConfirm: (answer) => {
    const req = get().confirmRequest;
    set({ confirmRequest: null });
    req?.resolve(answer);
  },

  refresh: (connId) =>
    set((s) => ({ refreshKeys: { ...s.refreshKeys, [connId]: (s.refreshKeys[connId] ?? 0) + 1 } })),
  requestFilter: (tabId, filter) =>
    set((s) => ({
      filterRequest: { tabId, filter, nonce: Date.now() },
      tabs: s.tabs.map((t) => (t.id === tabId ? { ...t, subTab: "documents" } : t)),
    })),
}));

export const showToast = (kind: ToastKind, message: LiveText) => useAppStore.getState().toast(kind, message);
export const requestConfirm = (req: ConfirmOptions) => useAppStore.getState().confirm(req);
