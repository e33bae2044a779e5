import { memo, useMemo } from "react";
import { prettyPrint } from "../../documents/ejson";
import { inStoredOrder } from "../../documents/storedOrder";


/** A preview's documents, printed once per preview (a keystroke in another stage prints nothing). */
export const DocStrip = memo(function DocStrip({ docs }: { docs: readonly unknown[] }) {
  const texts = useMemo(() => docs.map((d) => prettyPrint(inStoredOrder(d))), [docs]);
  return (
    <div className="flex max-h-[380px] gap-2 overflow-auto" data-testid="doc-strip">
      {texts.map((text, i) => (
        <pre
          key={i}
          className="selectable m-0 w-[18rem] shrink-0 overflow-auto rounded border border-border bg-panel2 p-2 font-mono text-[11.5px]"
        >
          {text}
        </pre>
      ))}
    </div>
  );
});
