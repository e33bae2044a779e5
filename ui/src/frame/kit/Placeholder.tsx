import { Construction } from "lucide-react";
import { defineDictionary, useTranslator } from "../i18n";
import { EmptyState } from "./EmptyState";

const placeholderDictionary = defineDictionary({
  en: { "placeholder.body": "This screen is not available yet." },
  es: { "placeholder.body": "Esta pantalla aún no está disponible." },
  pt: { "placeholder.body": "Esta tela ainda não está disponível." },
  zh: { "placeholder.body": "此界面尚不可用。" },
});

/** Stands in for a feature screen that is not built yet. */
export function Placeholder({ name }: { name: string }) {
  const t = useTranslator(placeholderDictionary);
  return (
    <div className="h-full w-full" data-testid={`placeholder-${name}`} data-placeholder={name}>
      <EmptyState icon={<Construction size={28} className="text-muted" />} title={name}>
        {t("placeholder.body")}
      </EmptyState>
    </div>
  );
}
