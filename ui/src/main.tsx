import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./frame/reactSemantics"; // before anything renders
import "./index.css";
import "./frame/i18n"; // settles the language before anything renders
import "./frame/store/automation";
import { prepareSplash } from "./frame/splash/splash";
import { AppLayout } from "./frame/layout/AppLayout";

prepareSplash();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppLayout />
  </StrictMode>,
);
