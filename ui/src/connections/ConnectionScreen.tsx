import { Placeholder } from "../frame/kit/Placeholder";

// Placeholder until the feature is built.
export function ConnectionScreen() {
  return <Placeholder name="ConnectionScreen" />;
}
