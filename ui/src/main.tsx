import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import "./frame/i18n"; // settles the language before anything renders
import "./frame/store/automation";
import { prepareSplash } from "./frame/splash/splash";
import { AppLayout } from "./frame/layout/AppLayout";
import { preloadMonacoWhenIdle } from "./query";

prepareSplash();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppLayout />
  </StrictMode>,
);

// The editor, its language and theme load once the frame has painted and the page is idle.
preloadMonacoWhenIdle();
