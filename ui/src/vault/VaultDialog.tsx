import { useVaultPrompt } from "../frame/client/vaultPrompt";
import { Button, Dialog } from "../frame/kit";
import { Placeholder, usePlaceholderTitle } from "../frame/kit/Placeholder";
import { commonDictionary, useTranslator } from "../frame/i18n";

// Placeholder until the vault screens are built: a pending prompt can still be cancelled,
// so calls waiting in withVault fail with their first error instead of hanging.
export function VaultDialog() {
  const request = useVaultPrompt((s) => s.request);
  const finish = useVaultPrompt((s) => s.finish);
  const t = useTranslator(commonDictionary);
  const title = usePlaceholderTitle("VaultDialog");
  if (!request) return null;
  return (
    <Dialog
      title={title}
      width={460}
      onClose={() => finish(false)}
      footer={<Button onClick={() => finish(false)}>{t("common.cancel")}</Button>}
    >
      <Placeholder name="VaultDialog" />
    </Dialog>
  );
}
