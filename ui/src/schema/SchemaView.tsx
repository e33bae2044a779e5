import { Placeholder } from "../frame/kit/Placeholder";

// Placeholder until the feature is built.
export function SchemaView() {
  return <Placeholder name="SchemaView" />;
}
