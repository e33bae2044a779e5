import { defineDictionary } from "../frame/i18n";

export const patternErrorTexts = defineDictionary({
  en: {
    "patterns.noMonitor": "Open this connection's Performance tab to capture patterns",
    "patterns.captureActive": "A sampled capture is running; wait for it to finish or stop it",
  },
  es: {
    "patterns.noMonitor": "Abre la pestaña Rendimiento de esta conexión para capturar patrones",
    "patterns.captureActive": "Hay una captura muestreada en curso; espera a que termine o detenla",
  },
  pt: {
    "patterns.noMonitor": "Abra a aba Desempenho desta conexão para capturar padrões",
    "patterns.captureActive": "Uma captura amostrada está em andamento; aguarde o fim ou pare-a",
  },
  zh: {
    "patterns.noMonitor": "请打开此连接的“性能”标签页以捕获模式",
    "patterns.captureActive": "正在进行采样捕获；请等待其结束或停止它",
  },
});
