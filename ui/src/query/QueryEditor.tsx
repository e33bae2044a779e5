import { useEffect, useRef, useState } from "react";
import type * as Monaco from "monaco-editor/editor/editor.api";
import { cx } from "../frame/kit/cx";
import { loadMonaco } from "./loadMonaco";
import { MONGO_LANGUAGE_ID } from "./mongoLanguage";
import { CODE_FONT_FAMILY, CODE_FONT_SIZE, QNDX_DARK_THEME } from "./theme";

export interface QueryEditorProps {
  /** The text (controlled). */
  value: string;
  /** Called with the new text after every edit by the user. */
  onChange?: (text: string) => void;
  /** Called on Ctrl/Cmd+Enter; the latest callback given is the one called. */
  onRun?: () => void;
  /** Editor language; "mongo" (the shell syntax) unless given. */
  language?: string;
  /** No editing and no current-line highlight. */
  readOnly?: boolean;
  /** A fixed height (pixels or a CSS length such as "100%"); without it the height follows the content. */
  height?: number | string;
  /** Bounds of the content-following height, in pixels. */
  minHeight?: number;
  maxHeight?: number;
  /** Line numbers, at least 3 characters wide; on unless switched off. */
  lineNumbers?: boolean;
  /** Focus the editor once it is shown. */
  autoFocus?: boolean;
  ariaLabel?: string;
  className?: string;
  /** Called once with the editor when it is ready, for what the props do not cover. */
  onEditor?: (editor: Editor) => void;
}

export type Editor = Monaco.editor.IStandaloneCodeEditor;

function cssLength(v: number | string): string {
  return typeof v === "number" ? `${v}px` : v;
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.max(lo, Math.min(hi, v));
}

/**
 * A code editor for shell-syntax text. The editor itself is loaded on first
 * use; until it is ready the box keeps its size and shows nothing.
 */
export function QueryEditor({
  value,
  onChange,
  onRun,
  language = MONGO_LANGUAGE_ID,
  readOnly = false,
  height,
  minHeight = 60,
  maxHeight = 480,
  lineNumbers = true,
  autoFocus = false,
  ariaLabel,
  className,
  onEditor,
}: QueryEditorProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const editorRef = useRef<Editor | null>(null);
  const monacoRef = useRef<typeof Monaco | null>(null);
  // The latest props, read by the editor's long-lived listeners.
  const latest = useRef({ value, onChange, onRun, minHeight, maxHeight, height });
  latest.current = { value, onChange, onRun, minHeight, maxHeight, height };
  const [contentHeight, setContentHeight] = useState(minHeight);
  const [ready, setReady] = useState(false);

  // Create once; the effects below keep the options in step with the props.
  useEffect(() => {
    let disposed = false;
    let editor: Editor | null = null;
    loadMonaco().then(
      (monaco) => {
        if (disposed || !hostRef.current) return;
        monacoRef.current = monaco;
        const model = monaco.editor.createModel(latest.current.value, language);
        editor = monaco.editor.create(hostRef.current, {
          model,
          theme: QNDX_DARK_THEME,
          readOnly,
          ariaLabel,
          automaticLayout: true,
          minimap: { enabled: false },
          scrollBeyondLastLine: false,
          wordWrap: "on",
          fontSize: CODE_FONT_SIZE,
          fontFamily: CODE_FONT_FAMILY,
          tabSize: 2,
          lineNumbers: lineNumbers ? "on" : "off",
          lineNumbersMinChars: 3,
          glyphMargin: false,
          folding: lineNumbers,
          renderLineHighlight: readOnly ? "none" : "line",
          // Suggestions and hovers may leave the box (dialogs clip overflow).
          fixedOverflowWidgets: true,
          scrollbar: { alwaysConsumeMouseWheel: false },
        });
        editorRef.current = editor;
        editor.onDidChangeModelContent(() => {
          const text = editor!.getValue() ?? "";
          if (text !== latest.current.value) latest.current.onChange?.(text);
        });
        editor.onDidContentSizeChange((e) => setContentHeight(e.contentHeight));
        setContentHeight(editor.getContentHeight());
        editor.addAction({
          id: "qndx.run",
          label: "Run",
          keybindings: [monaco.KeyMod.CtrlCmd | monaco.KeyCode.Enter],
          run: (ed) => {
            const run = latest.current.onRun;
            if (run) run();
            else ed.trigger("keyboard", "editor.action.insertLineAfter", null);
          },
        });
        if (autoFocus) editor.focus();
        onEditor?.(editor);
        setReady(true);
      },
      () => {
        // The bundle is local: a failed load means a broken build, and the
        // box simply stays empty; the next mount tries again.
      },
    );
    return () => {
      disposed = true;
      if (editor) {
        const model = editor.getModel();
        editor.dispose();
        model?.dispose();
      }
      editorRef.current = null;
    };
    // Created once per mount; later prop changes go through the effects below.
  }, []);

  // A value changed from outside replaces the text as one undoable edit; a read-only editor
  // keeps no undo history (it would hold every earlier text, a page of documents each).
  useEffect(() => {
    const editor = editorRef.current;
    const model = editor?.getModel();
    if (!editor || !model || model.getValue() === value) return;
    if (readOnly) {
      model.setValue(value);
      return;
    }
    editor.pushUndoStop();
    model.pushEditOperations([], [{ range: model.getFullModelRange(), text: value }], () => null);
    editor.pushUndoStop();
  }, [value, ready]);

  useEffect(() => {
    editorRef.current?.updateOptions({ readOnly, renderLineHighlight: readOnly ? "none" : "line" });
  }, [readOnly, ready]);

  useEffect(() => {
    editorRef.current?.updateOptions({ lineNumbers: lineNumbers ? "on" : "off", folding: lineNumbers });
  }, [lineNumbers, ready]);

  useEffect(() => {
    const model = editorRef.current?.getModel();
    if (model && monacoRef.current) monacoRef.current.editor.setModelLanguage(model, language);
  }, [language, ready]);

  const boxHeight = height !== undefined ? cssLength(height) : `${clamp(contentHeight, minHeight, maxHeight)}px`;

  return (
    <div
      ref={hostRef}
      className={cx("w-full overflow-hidden bg-bg", className)}
      style={{ height: boxHeight }}
      data-ready={ready ? "true" : undefined}
    />
  );
}
