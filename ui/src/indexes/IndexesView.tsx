import { Placeholder } from "../frame/kit/Placeholder";

// Placeholder until the feature is built.
export function IndexesView() {
  return <Placeholder name="IndexesView" />;
}
