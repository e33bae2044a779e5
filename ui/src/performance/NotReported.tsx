import { liveText, type LiveText, type Translator } from "../frame/i18n";

/** In place of an empty list: the server refused the command that fills it, and why. */
export function NotReported({ t, why }: { t: Translator; why: LiveText }) {
  return (
    <div className="text-[12px] text-muted" data-testid="panel-not-reported">
      <div>{t("perf.notReported")}</div>
      <div className="mt-0.5 text-[11.5px]">{liveText(why)}</div>
    </div>
  );
}
