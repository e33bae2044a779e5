// Placeholder until the vault screens are built: the status bar keeps its slot.
export function VaultStatusMenu() {
  return <span data-testid="placeholder-VaultStatusMenu" data-placeholder="VaultStatusMenu" />;
}
