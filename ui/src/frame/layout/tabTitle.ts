import { makeTranslator } from "../i18n";
import { navigationDictionary } from "../i18n/navigationDictionary";
import type { Tab } from "../store/tabs";

const nav = makeTranslator(navigationDictionary);

/** The first line of a tab, in the language current at the call. */
export function tabTitle(tab: Tab): string {
  switch (tab.kind) {
    case "collection":
      return tab.coll ?? "";
    case "database":
      return tab.db ?? "";
    case "performance":
      return nav("tab.performance");
    case "cluster":
      return nav("tab.cluster");
    case "tools":
      return nav("tab.tools");
    case "shell":
      return tab.db ? `${nav("tab.shell")} · ${tab.db}` : nav("tab.shell");
    default:
      return "";
  }
}
