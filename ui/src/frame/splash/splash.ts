import { commonDictionary, makeTranslator } from "../i18n";
import { getAppVersion } from "../client/platform";

const t = makeTranslator(commonDictionary);
const MIN_VISIBLE_MS = 900;
const REMOVE_AFTER_MS = 600;

/** When the splash code was loaded, on the page's high-resolution clock. */
export const splashStart = performance.now();

export function setSplashStatus(text: string): void {
  const el = document.getElementById("splash-status");
  if (el) el.textContent = text;
}

/** Fills the splash's texts and asks for the version; runs before the first render. */
export function prepareSplash(): void {
  setSplashStatus(t("splash.starting"));
  const tagline = document.getElementById("splash-tagline");
  if (tagline) tagline.textContent = t("splash.tagline");
  getAppVersion().then(
    (v) => {
      const el = document.getElementById("splash-version");
      if (el) el.textContent = `v${v}`;
    },
    () => {},
  );
}

/** Lets the splash fade once it has shown for at least 900 ms, then removes it. */
export function hideSplash(now: () => number = () => performance.now()): void {
  const el = document.getElementById("splash");
  if (!el || el.classList.contains("done")) return;
  setSplashStatus(t("splash.ready"));
  // Timers truncate a fractional delay, which could end the minimum early: whole milliseconds,
  // rounded up, from the elapsed time taken to the microsecond (past float noise).
  const elapsed = Math.round((now() - splashStart) * 1000) / 1000;
  const delay = Math.max(0, Math.ceil(MIN_VISIBLE_MS - elapsed));
  setTimeout(() => {
    el.classList.add("done");
    const remove = () => el.remove();
    el.addEventListener("transitionend", remove, { once: true });
    setTimeout(remove, REMOVE_AFTER_MS);
  }, delay);
}
