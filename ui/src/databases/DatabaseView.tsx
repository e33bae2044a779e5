import { Placeholder } from "../frame/kit/Placeholder";

// Placeholder until the feature is built.
export function DatabaseView(_props: { tabId: string; connId: string; db: string }) {
  return <Placeholder name="DatabaseView" />;
}
