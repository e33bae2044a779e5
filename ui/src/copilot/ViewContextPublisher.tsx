// Placeholder until the AI features are built; renders nothing either way.
export function ViewContextPublisher() {
  return null;
}
