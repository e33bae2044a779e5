import { Placeholder } from "../frame/kit/Placeholder";

// Placeholder until the feature is built.
export function PerformanceTab(_props: { tabId: string; connId: string; active: boolean }) {
  return <Placeholder name="PerformanceTab" />;
}
