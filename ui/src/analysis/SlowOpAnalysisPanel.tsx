import { Placeholder } from "../frame/kit/Placeholder";

// Placeholder until the feature is built.
export function SlowOpAnalysisPanel() {
  return <Placeholder name="SlowOpAnalysisPanel" />;
}
