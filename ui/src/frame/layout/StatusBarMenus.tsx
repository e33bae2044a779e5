import { useEffect, useRef, useState } from "react";
import { Check, Globe, Info } from "lucide-react";
import { commonDictionary, languages, setLanguage, useLanguage, useTranslator } from "../i18n";
import { AboutDialog } from "../splash/AboutDialog";
import { statusButton } from "./statusButton";

/** The language button with its popup, then the about button. */
export function StatusBarMenus() {
  const t = useTranslator(commonDictionary);
  const lang = useLanguage();
  const [menuOpen, setMenuOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const wrap = useRef<HTMLDivElement>(null);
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
          <div
            role="menu"
            data-testid="language-menu"
            className="absolute bottom-6 right-0 z-50 w-44 rounded-md border border-border bg-panel2 p-1 shadow-xl"
          >
            {languages.map((l) => (
              <button
                key={l.code}
                type="button"
                role="menuitemradio"
                aria-checked={l.code === lang}
                data-testid={`language-item-${l.code}`}
                className="flex w-full items-center rounded px-2 py-[5px] text-left text-[12.5px] text-text hover:bg-hover"
                onClick={() => {
                  setLanguage(l.code);
                  setMenuOpen(false);
                }}
              >
                <span className="flex w-4 shrink-0">{l.code === lang && <Check size={12} className="text-accent" />}</span>
                {l.label}
              </button>
            ))}
          </div>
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
