import { defineDictionary } from "../frame/i18n";

// Texts of the "ai." and "mcp." codes.
export const aiErrorTexts = defineDictionary({
  en: {
    "mcp.bind": "Could not open port {port} for the MCP server",
    "mcp.serve": "The MCP server stopped",
  },
  es: {
    "mcp.bind": "No se pudo abrir el puerto {port} para el servidor MCP",
    "mcp.serve": "El servidor MCP se detuvo",
  },
  pt: {
    "mcp.bind": "Não foi possível abrir a porta {port} para o servidor MCP",
    "mcp.serve": "O servidor MCP parou",
  },
  zh: {
    "mcp.bind": "无法为 MCP 服务器打开端口 {port}",
    "mcp.serve": "MCP 服务器已停止",
  },
});
