import { useEffect, useRef, useState } from "react";
import { Check, Globe, Info } from "lucide-react";
import { commonDictionary, languages, setLanguage, useLanguage, useTranslator } from "../i18n";
import { AboutDialog } from "../splash/AboutDialog";
import { moveMenuFocus } from "../kit/menuKeys";
import { isTabKey } from "../kit/focus";
import { MENU_LAYER, useEscape } from "../kit/useEscape";
import { statusButton } from "./statusButton";

/** The language button with its popup, then the about button. */
export function StatusBarMenus() {
  const t = useTranslator(commonDictionary);
  const lang = useLanguage();
  const [menuOpen, setMenuOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const wrap = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const current = languages.find((l) => l.code === lang)!;

  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => {
      if (wrap.current && !wrap.current.contains(e.target as Node)) setMenuOpen(false);
    };
    window.addEventListener("mousedown", onDown, true);
    return () => window.removeEventListener("mousedown", onDown, true);
  }, [menuOpen]);

  return (
    <>
      <div ref={wrap} className="relative">
        <button
          ref={button}
          type="button"
          className={statusButton}
          title={t("status.language")}
          data-testid="language-button"
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={() => setMenuOpen((o) => !o)}
        >
          <Globe size={11} /> {current.short}
        </button>
        {menuOpen && (
          <LanguageMenu
            onClose={(refocus) => {
              setMenuOpen(false);
              if (refocus) button.current?.focus({ preventScroll: true });
            }}
          />
        )}
      </div>
      <button
        type="button"
        className={statusButton}
        title={t("status.about")}
        aria-label={t("status.about")}
        data-testid="about-button"
        onClick={() => setAboutOpen(true)}
      >
        <Info size={11} />
      </button>
      {aboutOpen && <AboutDialog onClose={() => setAboutOpen(false)} />}
    </>
  );
}

/** The popup list; mounted only while open. Esc closes it, the arrow keys walk it. */
function LanguageMenu({ onClose }: { onClose: (refocus: boolean) => void }) {
  const t = useTranslator(commonDictionary);
  const lang = useLanguage();
  const menu = useRef<HTMLDivElement>(null);
  useEscape(() => onClose(true), MENU_LAYER);

  useEffect(() => {
    // Opening puts the focus on the current language.
    menu.current?.querySelector<HTMLElement>('[aria-checked="true"]')?.focus({ preventScroll: true });
  }, []);

  return (
    <div
      ref={menu}
      role="menu"
      aria-label={t("status.language")}
      data-testid="language-menu"
      className="absolute bottom-6 right-0 z-[70] w-44 rounded-md border border-border bg-panel2 p-1 shadow-xl"
      onKeyDown={(e) => {
        if (isTabKey(e)) {
          // Tab leaves the menu: back to its button, from where Tab goes on.
          e.preventDefault();
          onClose(true);
        } else moveMenuFocus(e.currentTarget, e);
      }}
    >
      {languages.map((l) => (
        <button
          key={l.code}
          type="button"
          role="menuitemradio"
          aria-checked={l.code === lang}
          data-testid={`language-item-${l.code}`}
          className="flex w-full items-center rounded px-2 py-[5px] text-left text-[12.5px] text-text outline-none hover:bg-hover focus-visible:bg-hover"
          onClick={() => {
            setLanguage(l.code);
            onClose(true);
          }}
        >
          <span className="flex w-4 shrink-0">{l.code === lang && <Check size={12} className="text-accent" />}</span>
          {l.label}
        </button>
      ))}
    </div>
  );
}
