import { Placeholder } from "../frame/kit/Placeholder";

// Placeholder until the feature is built.
export function AggregationView() {
  return <Placeholder name="AggregationView" />;
}
