import { Placeholder } from "../frame/kit/Placeholder";
import type { Tab } from "../frame/store/tabs";
// Placeholder until the feature is built.
export function ClusterTab(_props: { tab: Tab; active: boolean }) {
  return <Placeholder name="ClusterTab" />;
}
