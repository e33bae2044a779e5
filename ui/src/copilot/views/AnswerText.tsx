import { Fragment, useMemo, useState } from "react";
import { Check, Copy } from "lucide-react";
import { copyText } from "../../frame/kit";
import { commonDictionary, useTranslator } from "../../frame/i18n";
import { parseMarkdown, type Inline } from "../markdown";
import { copilotDictionary } from "../texts";

/** Copies `text` and shows a check mark for 1.2 s. */
function CopyButton({ text, title, className }: { text: string; title: string; className?: string }) {
  const [copied, setCopied] = useState(false);
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      className={className}
      onClick={() => {
        void copyText(text).then(() => {
          setCopied(true);
          setTimeout(() => setCopied(false), 1200);
        });
      }}
    >
      {copied ? <Check size={12} /> : <Copy size={12} />}
    </button>
  );
}

function Spans({ spans }: { spans: Inline[] }) {
  return (
    <>
      {spans.map((s, i) =>
        s.kind === "code" ? (
          <code key={i} className="rounded bg-panel2 px-1 font-mono text-[12px]">{s.text}</code>
        ) : s.kind === "bold" ? (
          <strong key={i}>{s.text}</strong>
        ) : s.kind === "italic" ? (
          <em key={i}>{s.text}</em>
        ) : (
          <Fragment key={i}>{s.text}</Fragment>
        ),
      )}
    </>
  );
}

export function CodeBlock({ code, lang }: { code: string; lang: string | null }) {
  const common = useTranslator(commonDictionary);
  return (
    <div className="relative my-1 rounded border border-border bg-panel2">
      {lang && <div className="px-2 pt-1 text-[10px] uppercase tracking-wider text-muted">{lang}</div>}
      <CopyButton text={code} title={common("common.copy")} className="absolute right-1 top-1 rounded p-1 text-muted hover:bg-hover hover:text-text" />
      <pre className="overflow-x-auto px-2 py-1 font-mono text-[12px]">{code}</pre>
    </div>
  );
}

/** The assistant's answer, drawn from its small Markdown, with a button that copies it whole. */
export function AnswerText({ text }: { text: string }) {
  const t = useTranslator(copilotDictionary);
  const blocks = useMemo(() => parseMarkdown(text), [text]);
  return (
    <div className="group relative select-text text-[13px] leading-relaxed text-text" data-testid="answer">
      <CopyButton
        text={text}
        title={t("copilot.copyReply")}
        className="absolute -right-1 -top-1 hidden rounded p-1 text-muted hover:bg-hover hover:text-text group-hover:block"
      />
      {blocks.map((b, i) => {
        switch (b.kind) {
          case "code":
            return <CodeBlock key={i} code={b.code} lang={b.lang} />;
          case "heading":
            return (
              <div key={i} className={b.level <= 2 ? "mt-2 text-[15px] font-semibold" : "mt-1 font-semibold"}>
                <Spans spans={b.content} />
              </div>
            );
          case "list": {
            const List = b.ordered ? "ol" : "ul";
            return (
              <List key={i} className={b.ordered ? "ml-5 list-decimal" : "ml-5 list-disc"}>
                {b.items.map((item, j) => (
                  <li key={j}>
                    <Spans spans={item} />
                  </li>
                ))}
              </List>
            );
          }
          case "paragraph":
            return (
              <p key={i} className="my-1">
                {b.lines.map((line, j) => (
                  <Fragment key={j}>
                    {j > 0 && <br />}
                    <Spans spans={line} />
                  </Fragment>
                ))}
              </p>
            );
        }
      })}
    </div>
  );
}
