import { Placeholder } from "../frame/kit/Placeholder";

// Placeholder until the feature is built.
export function QueryPatternsView() {
  return <Placeholder name="QueryPatternsView" />;
}
