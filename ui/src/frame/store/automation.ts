import { setLanguage } from "../i18n/languages";
import { useAppStore } from "./appStore";

// Under WebDriver the end-to-end tests reach the store, to open connections and tabs the way the
// connection screen and the sidebar do while those screens are not there.
if (typeof navigator !== "undefined" && navigator.webdriver)
  Object.assign(window, { orvendixStore: useAppStore, orvendixSetLanguage: setLanguage });
