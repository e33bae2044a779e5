import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import "./frame/i18n"; // settles the language before anything renders
import { prepareSplash } from "./frame/splash/splash";
import { AppLayout } from "./frame/layout/AppLayout";
import { preloadMonacoWhenIdle } from "./query";
import { useAppStore } from "./frame/store/appStore";

prepareSplash();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppLayout />
  </StrictMode>,
);

// The editor, its language and theme load once the frame has painted and the page is idle.
preloadMonacoWhenIdle();

// Under WebDriver, end-to-end tests reach the store to stand in for screens not built yet.
if (navigator.webdriver) (window as unknown as { orvendixStore?: unknown }).orvendixStore = useAppStore;
